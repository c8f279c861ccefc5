// Writing a change list into the working tree through the repository's own root, for restore and
// the merge steps that end by realizing changes; and removing the side copies ("~mine", "~theirs",
// "~base") that a merge conflict leaves beside a file. Callers hold the repository's write token.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "revision/realize/realize_changes.h"
#include "revision/repository/repository_context.h"
#include "revision/util/fs.h"

namespace vesk::revision {

// Nothing is written when the repository has no working-tree root ("Failed during internal
// filesystem operation"); otherwise the realization's result, unchanged.
asio::awaitable<RealizeResult<void>> realize_changes_in_working_tree(RepositoryRef repository, NodeChangeList changes,
                                                                     StateRef staged, RealizeProgressRef progress,
                                                                     RealizeOptions options);

// Removes the three side copies of `path`, one after the other, each tried even when an earlier one
// failed; a missing copy is no error. The first failure, if any.
asio::awaitable<IoResult<void>> remove_merge_side_copies(std::filesystem::path path);

}  // namespace vesk::revision
