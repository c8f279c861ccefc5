// The file diff operation: the files that differ between a source state and a target state (or
// the working tree when there is no target) below the given paths, each reported as one file diff
// event in path order; moves are paired, and in the working-tree mode moves the user staged are
// shown as moves. Reads only; the call runs as one task, with one scan task per path against the
// working tree.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/file/file_diff_event.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// An empty `paths` diffs the whole tree; a null `target` compares with the working tree.
asio::awaitable<FileInfoResult> diff_paths(std::vector<RepoPath> paths, DiffTextOptions options,
                                           RepositoryRef repository, StateRef source, StateRef target);

}  // namespace vesk::revision
