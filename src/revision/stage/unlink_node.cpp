/*
 * Relinks nodes in the sibling chains of a state held in memory: a parent's `child` names the
 * first member and `sibling` leads on from there. Unlinking redirects the one link that names the
 * node, while handing over collects a whole chain before rewriting its members. Writes go through
 * one helper that loads the node's block and replaces a single record in it.
 */
#include "revision/stage/unlink_node.h"

#include <vector>

#include "revision/node/child_walk_check.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

// Writes `change` into the record of `node` under its block's lock.
template <class F>
asio::awaitable<StateResult<void>> change_record(StateRef state, StateRepositoryRef repository, NodeId node,
                                                 F change) {
  VESK_CO_TRY(block, co_await get_node_block(state, *repository, node_block_of(node)));
  // The record is copied out, changed and put back whole inside the callback, so a `change` that
  // sets one field keeps the other fields at their present values.
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    change(record);
    data.set_node(node_slot_of(node), record);
  });
  co_return StateResult<void>{};
}

// Sets the `child` (or, with `sibling_field`, the `sibling`) field of `node` to `value`.
asio::awaitable<StateResult<void>> set_link(StateRef state, StateRepositoryRef repository, NodeId node, NodeId value,
                                            bool sibling_field) {
  // The lambda refers to parameters in this coroutine's frame, so the change has to be awaited
  // here before the frame ends.
  auto step = [&](Node& record) { (sibling_field ? record.sibling : record.child) = value; };
  auto changing = change_record(std::move(state), std::move(repository), node, std::move(step));
  co_return co_await std::move(changing);
}

}  // namespace

asio::awaitable<StateResult<bool>> unlink_node_from_parent(StateRef state, StateRepositoryRef repository, NodeId node) {
  VESK_CO_TRY(record, co_await read_node_in_state(state, *repository, node));
  VESK_CO_TRY(parent, co_await read_node_in_state(state, *repository, record.parent));
  // With the chain 5, 7, 9, unlinking 5 sets the parent's `child` to 7, while unlinking 7 sets the
  // `sibling` of 5 to 9.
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

asio::awaitable<StateResult<void>> hand_over_children(StateRef state, StateRepositoryRef repository, NodeId from,
                                                      NodeId to) {
  VESK_CO_TRY(giver, co_await read_node_in_state(state, *repository, from));
  // The whole chain is read and checked first, so that a broken one is left as it was.
  std::vector<NodeId> children;
  ChildWalkCheck check = ChildWalkCheck::for_directory(from);
  for (NodeId current = giver.child; is_chain_node(current);) {
    VESK_CO_TRY(member, co_await read_node_in_state(state, *repository, current));
    VESK_CO_TRY_VOID(check_child_parent(member, current, from, check));
    children.push_back(current);
    current = member.sibling;
  }
  if (children.empty()) co_return StateResult<void>{};
  VESK_CO_TRY(taker, co_await read_node_in_state(state, *repository, to));
  // Siblings inside the chain stay valid, so only the last child gets a new one. Moving 3, 4 ahead
  // of 8 gives 3, 4, 8: both get the new parent and 4 now points to 8.
  for (const NodeId child : children) {
    const bool last = child == children.back();
    auto step = [&](Node& record) {
      record.parent = to;
      if (last) record.sibling = taker.child;
    };
    auto changing = change_record(state, repository, child, std::move(step));
    VESK_CO_TRY_VOID(co_await std::move(changing));
  }
  // `to` is pointed at the moved chain before `from` lets go of it.
  VESK_CO_TRY_VOID(co_await set_link(state, repository, to, giver.child, false));
  co_return co_await set_link(std::move(state), std::move(repository), from, kNoNode, false);
}

}  // namespace vesk::revision
