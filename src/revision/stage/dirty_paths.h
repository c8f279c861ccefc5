// The file dirty operation: each given path is compared with the working tree and the current and
// staged states and marked dirty in the staged state, which is then stored and anchored when
// anything was marked. Paths the filters exclude are reported and skipped unless forced. The caller
// holds the repository's write token.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/stage/mark_paths_dirty.h"

namespace vesk::revision {

// Which paths a directory the current revision holds stands for: everything in it, or only the
// paths named beside it (paths carried from a state's marks, where each changed node is named).
enum class TrackedDirectories { Walk, NamedPathsOnly };

// Marks each of `paths` in `marking`'s staged state, in memory, as the file dirty operation does: a
// path in the repository's own directory, or one the filters exclude (unless the marking is forced),
// is passed over and reported. The caller stores the state.
asio::awaitable<DirtyResult<void>> mark_dirty_paths_in_state(DirtyMarking marking, std::vector<RepoPath> paths);

// The address of the staged state afterwards: the one just stored, or the one loaded.
asio::awaitable<DirtyResult<base::Address>> dirty_paths(RepositoryRef repository, std::vector<RepoPath> paths,
                                                        bool force,
                                                        TrackedDirectories directories = TrackedDirectories::Walk);

}  // namespace vesk::revision
