#include "revision/stage/unlink_node.h"

#include "revision/node/child_walk_check.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

// Sets the `child` (or, with `sibling_field`, the `sibling`) field of `node` to `value`.
asio::awaitable<StateResult<void>> set_link(StateRef state, StateRepositoryRef repository, NodeId node, NodeId value,
                                            bool sibling_field) {
  VESK_CO_TRY(block, co_await get_node_block(state, *repository, node_block_of(node)));
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    (sibling_field ? record.sibling : record.child) = value;
    data.set_node(node_slot_of(node), record);
  });
  co_return StateResult<void>{};
}

}  // namespace

asio::awaitable<StateResult<bool>> unlink_node_from_parent(StateRef state, StateRepositoryRef repository, NodeId node) {
  VESK_CO_TRY(record, co_await read_node_in_state(state, *repository, node));
  VESK_CO_TRY(parent, co_await read_node_in_state(state, *repository, record.parent));
  if (parent.child == node) {
    VESK_CO_TRY_VOID(co_await set_link(state, repository, record.parent, record.sibling, false));
    co_return true;
  }
  ChildWalkCheck check = ChildWalkCheck::for_directory(record.parent);
  for (NodeId current = parent.child; is_chain_node(current);) {
    VESK_CO_TRY(member, co_await read_node_in_state(state, *repository, current));
    VESK_CO_TRY_VOID(check_child_parent(member, current, record.parent, check));
    if (member.sibling == node) {
      VESK_CO_TRY_VOID(co_await set_link(state, repository, current, record.sibling, true));
      co_return true;
    }
    current = member.sibling;
  }
  co_return false;
}

}  // namespace vesk::revision
