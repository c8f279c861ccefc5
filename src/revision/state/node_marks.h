// The dirty and staged marks of nodes: setting a mark on a node marks its ancestors up to the
// first one that already carries it, clearing a dirty mark clears the ancestors left without a
// dirty child, and every changed block is listed in the state for the next store. A node's flags
// change only under its block's exclusive lock; a walk as a whole is not atomic.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> set_node_dirty_flags(StateRef state, StateRepository& repository,
                                                        NodeId node, NodeFlags requested, bool force);
asio::awaitable<StateResult<void>> set_node_staged_flags(StateRef state, StateRepository& repository,
                                                         NodeId node, NodeFlags requested, bool force);
// Whether a direct child carries `Dirty` (respectively `Staged`); a link's mounted node is asked.
asio::awaitable<StateResult<bool>> find_dirty_child(StateRef state, StateRepository& repository,
                                                    NodeId node);
asio::awaitable<StateResult<bool>> find_staged_child(StateRef state, StateRepository& repository,
                                                     NodeId node);
asio::awaitable<StateResult<void>> clear_node_dirty_flags(StateRef state, StateRepository& repository,
                                                          NodeId node);

}  // namespace vesk::revision
