// Marks paths dirty again in the new staged state after a commit: the working-tree paths that were
// dirty before it and the paths a merge carried across, each changed node named by itself (a directory
// the new revision holds is not walked). Texts that are no repository path are skipped.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<CommitResult<void>> reapply_dirty_paths(RepositoryRef repository, std::vector<std::string> paths);

}  // namespace vesk::revision
