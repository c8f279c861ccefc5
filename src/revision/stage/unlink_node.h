// Taking a node out of its parent's child chain in a state held in memory, so that it can be linked
// elsewhere or its slot freed, and handing a directory's children over to another directory. The
// node's own record is left as it is. Changes go through the blocks' locks and mark the blocks and
// the state header changed.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// False when the parent's chain ends without reaching the node; a chain member naming another parent
// (or a looping chain) fails with `InvalidNodeHierarchy`.
asio::awaitable<StateResult<bool>> unlink_node_from_parent(StateRef state, StateRepositoryRef repository, NodeId node);

// Moves every child of the directory node `from` into the child chain of the directory node `to`,
// ahead of the children `to` has, and leaves `from` without children; the marks of the nodes moved
// stay as they are. A child of `from` naming another parent (or a looping chain) fails with
// `InvalidNodeHierarchy` before anything changes.
asio::awaitable<StateResult<void>> hand_over_children(StateRef state, StateRepositoryRef repository, NodeId from,
                                                      NodeId to);

}  // namespace vesk::revision
