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
// The same walk as `set_node_dirty_flags`, without an await, for a caller on a blocking thread:
// false, having changed nothing, when a block on the way is not in memory (or the parent chain is
// longer than any sound one), the awaited walk then reads it and reports what fails. A walk whose
// ancestors change meanwhile may still stop half-way and give false.
bool set_node_dirty_flags_at_hand(State& state, NodeId node, NodeFlags requested, bool force);
asio::awaitable<StateResult<void>> set_node_staged_flags(StateRef state, StateRepository& repository,
                                                         NodeId node, NodeFlags requested, bool force);
// Whether a direct child carries `Dirty` (respectively `Staged`); a link's mounted node is asked.
asio::awaitable<StateResult<bool>> find_dirty_child(StateRef state, StateRepository& repository,
                                                    NodeId node);
asio::awaitable<StateResult<bool>> find_staged_child(StateRef state, StateRepository& repository,
                                                     NodeId node);
// Clears the dirty mark of `node`, then those of its ancestors (see `clear_ancestor_dirty_marks`).
asio::awaitable<StateResult<void>> clear_node_dirty_flags(StateRef state, StateRepository& repository,
                                                          NodeId node);
// Clears the dirty marks of `parent` and its ancestors, from the bottom, up to the first that keeps
// a dirty child or is marked for a change of its own (an added, moved, copied or deleted node
// without a staged mark stays dirty whatever is left below it, and so do the nodes above it); a
// staged node keeps its staged mark. Each cleared node's children are asked again after its clear:
// one marked meanwhile by a walk that stopped at the node, still marked then, has it marked again.
// `node`, the child the walk starts from, names it in the error of a parent chain that loops.
asio::awaitable<StateResult<void>> clear_ancestor_dirty_marks(StateRef state, StateRepository& repository,
                                                              NodeId node, NodeId parent);

}  // namespace vesk::revision
