// Changing one node record of a state held in memory in place: the step runs under the block's
// exclusive lock, and the block (on its first change) is listed for the next store with the state
// header marked changed. No lock is held across a suspension point.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>

#include "revision/node/node_block.h"
#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

using NodeRecordChange = std::function<void(NodeBlockData&, Node&)>;

// `with_names` loads the block's name data first, for a step that stores a name.
asio::awaitable<StateResult<void>> change_node_record(StateRef state, StateRepositoryRef repository, NodeId node,
                                                      NodeRecordChange change, bool with_names = false);

// Replaces the node's flags by `flags_of` its current flags.
asio::awaitable<StateResult<void>> change_node_flags(StateRef state, StateRepositoryRef repository, NodeId node,
                                                     std::function<NodeFlags(NodeFlags)> flags_of);

}  // namespace vesk::revision
