/*
 * Walks the subtree recursively, each child before its own children, and stops at the first load,
 * read or write that fails, leaving the marks already set in place.
 */
#include "revision/stage/mark_subtree_dirty.h"

#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> mark_subtree_dirty(StateRef state, StateRepositoryRef repository, NodeId node,
                                                      NodeFlags value) {
  VESK_CO_TRY(children, co_await load_node_state(state, *repository, node));
  for (NodeId child : children.ids) {
    VESK_CO_TRY(record, co_await read_node_in_state(state, *repository, child));
    const NodeFlags chosen = has_all(record.flags, node_flags::DirtyAdd) ? node_flags::DirtyAdd : value;
    VESK_CO_TRY_VOID(co_await set_node_dirty_flags(state, *repository, child, chosen, false));
    if (!(record.flags & (node_flags::File | node_flags::Link))) {
      // Passes down `value`, not `chosen`: below a dirty addition, a child without that flag still
      // gets the requested value.
      VESK_CO_TRY_VOID(co_await mark_subtree_dirty(state, repository, child, value));
    }
  }
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
