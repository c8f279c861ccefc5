#include "revision/scan/vanished_additions.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "revision/node/child_walk_check.h"
#include "revision/scan/node_discard.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

// Sets the link field of `holder` to `replacement` when it still names `node`; true when it did.
bool replace_link(State& state, const NodeBlockRef& block, NodeId holder, NodeId Node::*field, NodeId node,
                  NodeId replacement) {
  bool replaced = false;
  const bool first = block->with_write([&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(holder));
    if (record.*field != node) return false;
    record.*field = replacement;
    data.set_node(node_slot_of(holder), record);
    replaced = true;
    return data.mark_changed();
  });
  if (first) mark_node_block_dirty(state, block, node_block_of(holder));
  return replaced;
}

// Takes `node` out of its parent's chain; false when the chain does not hold it.
asio::awaitable<StateResult<bool>> unlink_from_parent(StateRef state, StateRepository& repository, NodeId node,
                                                      NodeId parent, NodeId sibling) {
  VESK_CO_TRY(parent_block, co_await get_node_block(state, repository, node_block_of(parent)));
  if (replace_link(*state, parent_block, parent, &Node::child, node, sibling)) co_return true;
  // A chain longer than the state has nodes runs in a circle.
  const uint64_t limit = parent_walk_limit(*state);
  uint64_t steps = 0;
  for (NodeId c = parent_block->read_node(node_slot_of(parent)).child; is_chain_node(c) && steps <= limit; ++steps) {
    VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(c)));
    if (replace_link(*state, block, c, &Node::sibling, node, sibling)) co_return true;
    c = block->read_node(node_slot_of(c)).sibling;
  }
  co_return false;
}

// A node whose mark, of a kind `marks` admits, is an addition, and no link.
bool is_added_node(NodeFlags flags, VanishedMarks marks) {
  switch (marks) {
    case VanishedMarks::DirtyOnly:
      return is_unstaged_addition(flags);
    case VanishedMarks::UnstagedNotInSide2: {
      // A mark of a move or a copy tells where the node came from, which the revision holds.
      const NodeFlags action = flags & node_flags::ActionBits;
      return (flags & (node_flags::Staged | node_flags::Link)) == 0 &&
             action != (node_flags::DirtyMove & node_flags::ActionBits) &&
             action != (node_flags::DirtyCopy & node_flags::ActionBits);
    }
    case VanishedMarks::DirtyOrStaged:
      break;
  }
  return is_marked_addition(flags) && (flags & node_flags::Link) == 0;
}

}  // namespace

asio::awaitable<StateResult<bool>> is_vanished_addition(const ScanHandles& side1, NodeId node, const Node& record,
                                                        VanishedMarks marks) {
  if (!is_added_node(record.flags, marks)) co_return false;
  if ((record.flags & node_flags::File) != 0) co_return true;
  StateRef state = side1.state;
  StateRepository& repository = *side1.states;
  // Directories still to look into, each with its first child. Every child is checked to name its
  // directory as its parent, so a chain that loops or leads elsewhere ends the walk; a state holds at
  // most `limit` nodes, so a walk that meets more has come round through a directory below itself.
  const uint64_t limit = parent_walk_limit(*state);
  uint64_t visited = 0;
  std::vector<std::pair<NodeId, NodeId>> directories{{node, record.child}};
  while (!directories.empty()) {
    const auto [directory, first_child] = directories.back();
    directories.pop_back();
    ChildWalkCheck check = ChildWalkCheck::for_directory(directory);
    for (NodeId child = first_child; is_chain_node(child);) {
      if (++visited > limit) co_return std::unexpected(walk_limit_error(node, child));
      VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(child)));
      const Node child_record = block->read_node(node_slot_of(child));
      VESK_CO_TRY_VOID(check_child_parent(child_record, child, directory, check));
      if (!is_added_node(child_record.flags, marks)) co_return false;
      if ((child_record.flags & node_flags::File) == 0) directories.emplace_back(child, child_record.child);
      child = child_record.sibling;
    }
  }
  co_return true;
}

asio::awaitable<StateResult<void>> unlink_discarded_node(const ScanHandles& side1, NodeId node, const Node& record) {
  StateRef state = side1.state;
  StateRepository& repository = *side1.states;
  VESK_CO_TRY(found, co_await unlink_from_parent(state, repository, node, record.parent, record.sibling));
  if (!found) {
    const std::string observed = co_await describe_child_chain(state, repository, record.parent);
    co_return std::unexpected(state_error_from_message(fmt::format(
        "Discard hierarchy broken: node {} (parent={}, sibling_in_node={}, flags={:#x}) not in parent.child chain "
        "(observed: {})",
        node, record.parent, record.sibling, record.flags, observed)));
  }
  VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(node)));
  change_node_block(*state, block, node_block_of(node),
                    [&](NodeBlockData& data) { data.release_node_slot(node_block_of(node), node_slot_of(node)); });
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> discard_vanished_additions(const ScanHandles& side1,
                                                              std::vector<NodeId> discard_nodes) {
  std::sort(discard_nodes.begin(), discard_nodes.end());
  discard_nodes.erase(std::unique(discard_nodes.begin(), discard_nodes.end()), discard_nodes.end());
  for (const NodeId node : discard_nodes) {
    if (!is_chain_node(node)) continue;  // the root is never an addition
    auto record = co_await read_node_in_state(side1.state, *side1.states, node);
    if (!record || (record->flags & node_flags::Discarded) != 0) continue;
    auto unlinked = co_await unlink_discarded_node(side1, node, *record);
    if (!unlinked) co_return unlinked;
    if ((record->flags & (node_flags::File | node_flags::Link)) == 0) {
      auto released = co_await release_children(side1.state, side1.states, node, record->child);
      if (!released) co_return released;
    }
    mark_state_header_dirty(*side1.state);
    auto cleared = co_await clear_ancestor_dirty_marks(side1.state, *side1.states, node, record->parent);
    if (!cleared) co_return cleared;
  }
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
