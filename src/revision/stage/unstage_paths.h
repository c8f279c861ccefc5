// The file unstage operation: each caller path is unstaged by a task of its own while progress is
// reported every second; afterwards the staged anchor is cleared when nothing staged or dirty is
// left, else the unstaged state is stored and anchored when anything was unstaged. Events: 108
// (paths given), 130 (a path outside the working tree), 109 (progress), 110 (final counts) and 111
// (the staged state stored). The caller holds the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/stage/unstage_walk.h"

namespace vesk::revision {

asio::awaitable<UnstageResult<void>> unstage_paths(RepositoryRef repository, std::vector<std::string> paths,
                                                   UnstageOptions options, bool force);

}  // namespace vesk::revision
