// Staging the removal of a path that no revision holds: a node that is an addition as a whole (of
// the working tree's marks or of an earlier stage) is taken out of the staged state rather than
// staged as deleted, so that nothing is left to record for it.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/stage/stage_target.h"

namespace vesk::revision {

// Whether `node` of the target's state, whose record is `record` and whose path is gone from the
// working tree, is to be taken out instead of staged as deleted.
asio::awaitable<StageResult<bool>> is_addition_to_take_out(const StageTarget& target, NodeId node,
                                                           const Node& record);

// Takes `nodes` (with everything below them) out of the target's state and notes in `run` that the
// state changed, for the linked repository too when the target is one. The take-outs of one run go
// one at a time; nodes may still be added to the same directories meanwhile.
asio::awaitable<StageResult<void>> take_out_additions(const StageTarget& target, StageRun& run,
                                                      std::vector<NodeId> nodes);

}  // namespace vesk::revision
