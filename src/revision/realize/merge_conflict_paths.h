// Staging the paths of a merge's conflicts before they are settled: every directory along them as a
// merged directory and each conflict path with the node its change leads to, marked as merged, so
// that the staged state holds the whole pending merge in path order before any conflict task runs.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/realize/merge_conflict.h"

namespace vesk::revision {

// Stages the paths of `conflicts` (both paths of a move, one of a pair on one path) into
// `inputs.staged`; a failure carries "Failed to stage change".
asio::awaitable<RealizeResult<void>> stage_conflict_paths(const MergeConflictInputs& inputs,
                                                          const std::vector<NodeChangePair>& conflicts);

}  // namespace vesk::revision
