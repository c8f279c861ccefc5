// The changes of a reset, which lead from the working tree itself to the target: every entry no
// revision holds shows up in them as a deletion. A reset brings back what the history tracks, and a
// file that was never committed could not be brought back, so such a deletion is dropped unless the
// entry stands in the target's way. An entry whose removal is staged is no longer tracked either: what
// stands there now was put there since. Reads the current and the staged state; runs in the
// caller's task.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/change/realize_checks.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// `changes` without the deletions of entries that `current` does not track (no node at the path, or
// a node of the other kind: a file where it has a directory, or the reverse) or whose removal, or
// that of a directory above them, is staged, except where the target puts something at the path or
// a file at a directory above it.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> without_untracked_deletions(const RepositoryRef& repository,
                                                                                   const StateRef& current,
                                                                                   std::vector<NodeChange> changes);

}  // namespace vesk::revision
