#include "revision/state/node_marks.h"

#include <optional>
#include <utility>
#include <vector>

#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"

namespace vesk::revision {
namespace {

using MarkChange = NodeFlags (*)(NodeFlags flags, NodeFlags requested);

NodeFlags dirty_change(NodeFlags flags, NodeFlags requested) { return with_dirty_mark(flags, requested); }
NodeFlags staged_change(NodeFlags flags, NodeFlags requested) { return with_staged_mark(flags, requested); }

asio::awaitable<StateResult<void>> record_block_zero(StateRef s, StateRepository& r) {
  VESK_CO_TRY(block, co_await get_node_block(s, r, 0));
  change_node_block(*s, block, 0, [](NodeBlockData&) {});
  co_return StateResult<void>{};
}

// One step of a mark walk: marks `current`, whose block is `block`, and gives its parent, the next
// node to mark; none where the walk ends, at a node that carries `requested` already (unless the
// step is `forced`). `changed_any` is set when the node's flags change.
std::optional<NodeId> mark_step(State& s, const NodeBlockRef& block, NodeId current, NodeFlags requested,
                                bool forced, MarkChange change, bool& changed_any) {
  bool done = false;
  NodeId parent = kNoNode;
  bool listed_first = false;
  // The state scanned beside this one that still shares the block; it is given the block as stored
  // before the mark first changes it.
  const StateRef taker = block_taker(s, node_block_of(current));
  std::optional<StoredBlockParts> stored;
  block->with_write([&](NodeBlockData& d) {
    Node record = d.node(node_slot_of(current));
    if (!forced && has_all(record.flags, requested)) {
      done = true;
      return;
    }
    parent = record.parent;
    const NodeFlags changed = change(record.flags, requested);
    // A forced mark the node carries already changes nothing: its block is not taken for
    // changed, so a state whose marks all stand is not stored again. The walk still goes up.
    if (changed == record.flags) return;
    if (taker) stored = stored_block_parts(d);
    changed_any = true;
    record.flags = changed;
    d.set_node(node_slot_of(current), record);
    listed_first = d.mark_changed();
  });
  if (stored) keep_stored_block_copy(*taker, node_block_of(current), std::move(*stored));
  if (done) return std::nullopt;
  if (listed_first) {
    mark_node_block_dirty(s, block, node_block_of(current));
    mark_state_header_dirty(s);
  }
  return parent;
}

asio::awaitable<StateResult<void>> mark_walk(StateRef s, StateRepository& r, NodeId node,
                                             NodeFlags requested, bool force, MarkChange change,
                                             NodeFlags ancestor_mark);

// Whether a child of a directory marked deleted keeps its own marks once the deletion is handed
// down: a staged one, whose staged mark stands, one marked deleted already, and one that only the
// working tree added (no revision holds a deletion of it; the scan that finds it gone takes it out).
// Any other mark (a file marked modified, a directory marked for what lay below it) was set before
// the directory went and tells of an entry that went with it.
bool keeps_own_mark(NodeFlags flags) {
  return (flags & node_flags::Staged) != 0 || has_all(flags, node_flags::DirtyDelete) ||
         is_unstaged_addition(flags);
}

// A directory marked deleted from the working tree carries the deletion of everything below it; a
// staged mark on it takes the place of that deletion, so each child is marked deleted first, unless
// its own mark still holds: what a stage leaves unstaged below such a directory stays deleted.
asio::awaitable<StateResult<void>> hand_down_deletion(StateRef s, StateRepository& r, NodeId directory) {
  auto listing = co_await load_node_state(s, r, directory);
  if (!listing) co_return std::unexpected(forward(std::move(listing), "Node not found").error());
  for (NodeId id : listing->ids) {
    VESK_CO_TRY(child, co_await read_node_in_state(s, r, id));
    if (keeps_own_mark(child.flags)) continue;
    VESK_CO_TRY_VOID(co_await mark_walk(s, r, id, node_flags::DirtyDelete, true, dirty_change, node_flags::Dirty));
  }
  co_return StateResult<void>{};
}

// Marks `node` and its ancestors up to the first one that already carries `ancestor_mark`.
asio::awaitable<StateResult<void>> mark_walk(StateRef s, StateRepository& r, NodeId node,
                                             NodeFlags requested, bool force, MarkChange change,
                                             NodeFlags ancestor_mark) {
  const uint64_t limit = parent_walk_limit(*s);
  uint64_t steps = 0;
  bool first = true;
  bool changed_any = false;
  // The lowest directory a staged walk marked above `node` since the last deletion it handed down.
  // A walk that goes on from a directory has just given it its staged mark, so it had none: it and
  // the directories above it, up to a directory marked deleted, lay inside that deletion, and their
  // other children are handed it too. Such a deletion is rare, so the directories on the way are
  // found again through their parents then rather than kept on every walk.
  NodeId inside_from = kNoNode;
  uint64_t inside_steps = 0;
  for (NodeId current = node; is_chain_node(current); first = false, requested = ancestor_mark) {
    if (steps++ > limit) co_return std::unexpected(walk_limit_error(node, current));
    VESK_CO_TRY(block, co_await get_node_block(s, r, node_block_of(current)));
    const bool deletion_handed_down = !first && change == staged_change &&
                                      is_unstaged_dirty_delete(block->read_node(node_slot_of(current)).flags);
    if (deletion_handed_down) {
      NodeId inside = inside_from;
      for (uint64_t left = inside_steps; left > 0 && is_chain_node(inside) && inside != current; --left) {
        VESK_CO_TRY_VOID(co_await hand_down_deletion(s, r, inside));
        VESK_CO_TRY(record, co_await read_node_in_state(s, r, inside));
        inside = record.parent;
      }
      inside_from = kNoNode;
      inside_steps = 0;
      VESK_CO_TRY_VOID(co_await hand_down_deletion(s, r, current));
    }
    const std::optional<NodeId> parent = mark_step(*s, block, current, requested, first && force, change, changed_any);
    if (!parent) co_return StateResult<void>{};
    if (!first && change == staged_change) {
      if (inside_steps++ == 0) inside_from = current;
    }
    current = *parent;
  }
  if (!changed_any && is_chain_node(node)) co_return StateResult<void>{};
  co_return co_await record_block_zero(s, r);
}

asio::awaitable<StateResult<bool>> find_marked_child(StateRef s, StateRepository& r, NodeId node,
                                                     NodeFlags mark) {
  auto children = co_await load_node_state(s, r, node);
  if (!children) co_return std::unexpected(forward(std::move(children), "Node not found").error());
  for (NodeId id : children->ids) {
    auto child = co_await read_node_in_state(children->state, *children->repository, id);
    if (!child) co_return std::unexpected(forward(std::move(child), "Node not found").error());
    if (child->flags & mark) co_return true;
  }
  co_return false;
}

// Whether `flags` mark a change of the node's own (an addition, a move, a copy, a deletion) that no
// staged mark holds: such a node stays dirty whatever is left below it.
bool has_own_dirty_action(NodeFlags flags) {
  return (flags & node_flags::Staged) == 0 && (flags & node_flags::Dirty) != 0 &&
         (flags & node_flags::ActionBits) != 0;
}

// Clears the dirty mark of one node; gives its parent.
asio::awaitable<StateResult<NodeId>> clear_one(StateRef s, StateRepository& r, NodeId node) {
  VESK_CO_TRY(block, co_await get_node_block(s, r, node_block_of(node)));
  const NodeId parent = block->read_node(node_slot_of(node)).parent;
  change_node_block(*s, block, node_block_of(node), [&](NodeBlockData& d) {
    Node record = d.node(node_slot_of(node));
    record.flags = without_dirty_mark(record.flags);
    d.set_node(node_slot_of(node), record);
  });
  co_return parent;
}

}  // namespace

asio::awaitable<StateResult<void>> set_node_dirty_flags(StateRef state, StateRepository& repository,
                                                        NodeId node, NodeFlags requested, bool force) {
  co_return co_await mark_walk(state, repository, node, requested, force, dirty_change,
                               node_flags::Dirty);
}

bool set_node_dirty_flags_at_hand(State& state, NodeId node, NodeFlags requested, bool force) {
  // First the nodes the walk will change and their blocks, held so that they stay in memory: nothing
  // is marked unless every one of them, and block 0, is at hand.
  const uint64_t limit = parent_walk_limit(state);
  std::vector<std::pair<NodeId, NodeBlockRef>> chain;
  NodeFlags wanted = requested;
  for (NodeId current = node; is_chain_node(current); wanted = node_flags::Dirty) {
    if (chain.size() > limit) return false;
    NodeBlockRef block = node_block_at_hand(state, node_block_of(current));
    if (!block) return false;
    const Node record = block->read_node(node_slot_of(current));
    const bool forced = chain.empty() && force;
    chain.emplace_back(current, std::move(block));
    if (!forced && has_all(record.flags, wanted)) break;
    current = record.parent;
  }
  const NodeBlockRef zero = node_block_at_hand(state, 0);
  if (!zero) return false;
  bool changed_any = false;
  for (size_t at = 0; at < chain.size(); ++at) {
    const auto& [current, block] = chain[at];
    const bool first = at == 0;
    const std::optional<NodeId> parent = mark_step(state, block, current, first ? requested : node_flags::Dirty,
                                                   first && force, dirty_change, changed_any);
    if (!parent) return true;
    // The walk would go on past the nodes held: their marks changed meanwhile.
    const NodeId next = at + 1 < chain.size() ? chain[at + 1].first : kNoNode;
    if (*parent != next && is_chain_node(*parent)) return false;
  }
  if (!changed_any && is_chain_node(node)) return true;
  change_node_block(state, zero, 0, [](NodeBlockData&) {});
  return true;
}

asio::awaitable<StateResult<void>> set_node_staged_flags(StateRef state, StateRepository& repository,
                                                         NodeId node, NodeFlags requested, bool force) {
  co_return co_await mark_walk(state, repository, node, requested, force, staged_change,
                               node_flags::Staged);
}

asio::awaitable<StateResult<bool>> find_dirty_child(StateRef state, StateRepository& repository,
                                                    NodeId node) {
  co_return co_await find_marked_child(state, repository, node, node_flags::Dirty);
}

asio::awaitable<StateResult<bool>> find_staged_child(StateRef state, StateRepository& repository,
                                                     NodeId node) {
  co_return co_await find_marked_child(state, repository, node, node_flags::Staged);
}

asio::awaitable<StateResult<void>> clear_ancestor_dirty_marks(StateRef state, StateRepository& repository,
                                                              NodeId node, NodeId parent) {
  const uint64_t limit = parent_walk_limit(*state);
  uint64_t steps = 0;
  for (NodeId p = parent; is_chain_node(p);) {
    if (steps++ > limit) co_return std::unexpected(walk_limit_error(node, p));
    VESK_CO_TRY(still_dirty, co_await find_dirty_child(state, repository, p));
    if (still_dirty) break;
    VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(p)));
    if (has_own_dirty_action(block->read_node(node_slot_of(p)).flags)) break;
    VESK_CO_TRY(next, co_await clear_one(state, repository, p));
    // A child marked while its siblings were read saw `p` still marked and stopped there; asked again
    // now that the clear stands, it is found, and `p` is marked once more (its own parent still is).
    VESK_CO_TRY(marked_meanwhile, co_await find_dirty_child(state, repository, p));
    if (marked_meanwhile) {
      co_return co_await mark_walk(state, repository, p, node_flags::Dirty, false, dirty_change, node_flags::Dirty);
    }
    p = next;
  }
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> clear_node_dirty_flags(StateRef state, StateRepository& repository,
                                                          NodeId node) {
  if (!is_chain_node(node)) co_return StateResult<void>{};
  VESK_CO_TRY(parent, co_await clear_one(state, repository, node));
  co_return co_await clear_ancestor_dirty_marks(std::move(state), repository, node, parent);
}

}  // namespace vesk::revision
