/*
 * Turns a record, a name and a parent into a linked node of a state in memory. The slot comes from
 * the caller's reservation or from a search under the state's node-creation gate; record and name
 * are then written into the slot's node block, and a compare-and-retry loop puts the node into the
 * parent's child list. Block contents change under each block's own lock, while the head of the
 * free-block chain is guarded by `body_mutex`. Slot grabs and links mark a block dirty only on its
 * first change, as reported by `mark_changed`.
 */
#include "revision/state/create_node.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

// Several values stand for "no slot"; `grab_and_mark` folds them into `kNoNode`, so its callers
// test for that one alone.
bool is_usable_id(NodeId id) { return id != 0 && id != 0xFFFFFFFE && id != kNoNode; }

// Takes the block off the head of the chain when it is still the head.
void unlink_exhausted(State& s, const NodeBlockRef& block, uint64_t index, uint32_t next) {
  bool first = false;
  {
    std::unique_lock guard(s.body_mutex);
    // Only the head can come off without rewriting a predecessor, so a block that is not the head,
    // or no longer is, keeps its link.
    if (!s.body.tree || s.body.tree->first_free_block != index) return;
    s.body.tree->first_free_block = next;
    s.body.tree->flags |= kTreeChanged;
    // The block's lock is taken inside `body_mutex`: code holding a block's lock must not wait for
    // `body_mutex`, or the two can deadlock. The dirty marks below come after both are released.
    first = block->with_write([](NodeBlockData& d) {
      d.set_next_free_block(kNoNode);
      return d.mark_changed();
    });
  }
  if (!first) return;
  mark_node_block_dirty(s, block, index);
  mark_state_header_dirty(s);
}

NodeId grab_and_mark(State& s, const NodeBlockRef& block, uint64_t index, bool* exhausted = nullptr,
                     uint32_t* next = nullptr) {
  NodeId id = kNoNode;
  bool first = false;
  block->with_write([&](NodeBlockData& d) {
    // Copied under the same lock as the grab, because `unlink_exhausted` resets the link in the
    // block and the walk goes on from this copy.
    if (next) *next = d.next_free_block();
    id = d.grab_node_unused(index);
    if (is_usable_id(id)) first = d.mark_changed();
    // A block that gives out its last slot counts as exhausted too, so an id can be returned and
    // the block unlinked in the same pass.
    if (exhausted) *exhausted = !is_usable_id(id) || d.is_full();
  });
  if (first) {
    mark_node_block_dirty(s, block, index);
    mark_state_header_dirty(s);
  }
  return is_usable_id(id) ? id : kNoNode;
}

// Walks the chain of blocks with free slots, unlinking exhausted heads.
asio::awaitable<StateResult<NodeId>> grab_from_chain(StateRef s, StateRepository& r, uint32_t head) {
  const uint64_t count = node_block_count(*s);
  uint64_t cursor = head;
  uint64_t steps = 0;
  // The step limit ends the walk when the links form a loop: with 3 blocks there are at most 4
  // visits.
  while (cursor < count && steps++ <= count) {
    VESK_CO_TRY(block, co_await get_node_block(s, r, cursor));
    bool exhausted = false;
    uint32_t next = kNoNode;
    const NodeId id = grab_and_mark(*s, block, cursor, &exhausted, &next);
    // With a chain 5, 7 and both blocks full, taking off 5 makes 7 the head, so the next pass can
    // take off 7 as well.
    if (exhausted) unlink_exhausted(*s, block, cursor, next);
    if (id != kNoNode) co_return id;
    cursor = next == cursor ? kNoNode : next;
  }
  co_return kNoNode;
}

// Takes one slot; the caller holds the node-creation gate.
asio::awaitable<StateResult<NodeId>> take_slot(StateRef s, StateRepository& r) {
  VESK_CO_TRY(tree, co_await load_tree(s, r));
  VESK_CO_TRY(id, co_await grab_from_chain(s, r, tree.first_free_block));
  if (id != kNoNode) co_return id;
  // Existing room is tried before the state grows by a block.
  if (auto last = last_block_with_room(*s)) {
    const NodeId grabbed = grab_and_mark(*s, last->second, last->first);
    if (grabbed != kNoNode) {
      link_block_with_room(*s, last->first, last->second);
      co_return grabbed;
    }
  }
  VESK_CO_TRY(appended, append_node_block(*s));
  const NodeId fresh = grab_and_mark(*s, appended.second, appended.first);
  // A new block without a usable slot is an error; appending yet another could go on without end.
  if (fresh == kNoNode) {
    co_return std::unexpected(
        state_error_from_message("grab_node_unused returned INVALID on a freshly-allocated block"));
  }
  co_return fresh;
}

asio::awaitable<StateResult<NodeId>> allocate_slot(StateRef s, StateRepository& r) {
  // `permit` is never read, but its lifetime holds the gate until the awaited `take_slot` has
  // finished.
  auto permit = co_await s->node_creation_gate.acquire();
  co_return co_await take_slot(s, r);
}

// `count` slots under one hold of the gate, so that no other creation takes slots in between.
asio::awaitable<StateResult<std::vector<NodeId>>> allocate_slots(StateRef s, StateRepository& r, size_t count) {
  auto permit = co_await s->node_creation_gate.acquire();
  std::vector<NodeId> ids;
  ids.reserve(count);
  while (ids.size() < count) {
    // Calls `take_slot` and not `allocate_slot`, which would wait for the gate already held here.
    VESK_CO_TRY(id, co_await take_slot(s, r));
    ids.push_back(id);
  }
  co_return ids;
}

// Links `id` at the head of the parent's child list, retrying when the list changed meanwhile.
void link_under_parent(State& s, const NodeBlockRef& block, uint64_t index, NodeId id,
                       const NodeBlockRef& parent_block, NodeId parent) {
  for (;;) {
    const NodeId head = parent_block->read_node(node_slot_of(parent)).child;
    // The sibling is set before the parent points to the node, so a reader that reaches the node
    // through the parent also finds the rest of the list.
    change_node_block(s, block, index, [&](NodeBlockData& d) {
      Node record = d.node(node_slot_of(id));
      record.sibling = head;
      d.set_node(node_slot_of(id), record);
    });
    bool linked = false;
    bool first = false;
    parent_block->with_write([&](NodeBlockData& d) {
      Node record = d.node(node_slot_of(parent));
      // Another task linked a node since `head` was read. If `head` was 40 and the child is now
      // 41, linking would drop 41 from the list; the next round stores 41 as the sibling and tries
      // again.
      if (record.child != head) return;
      record.child = id;
      d.set_node(node_slot_of(parent), record);
      linked = true;
      first = d.mark_changed();
    });
    if (!linked) continue;
    if (first) mark_node_block_dirty(s, parent_block, node_block_of(parent));
    return;
  }
}

// A block neither in memory nor stored has no former record to clear.
asio::awaitable<StateResult<void>> clear_former_metadata(StateRef s, StateRepository& r, NodeId id) {
  VESK_CO_TRY(block, co_await find_file_metadata_block(s, r, node_block_of(id)));
  if (!block) co_return StateResult<void>{};
  const bool first = block->with_write([&](std::span<uint8_t> bytes) {
    uint8_t* record = bytes.data() + file_metadata_record_offset(node_slot_of(id));
    // A record without a metadata address needs no write, so the block stays as clean as it was.
    if (is_zero_address(decode_file_metadata(record).metadata)) return false;
    std::fill_n(record, 32, 0);
    const bool was_clear = (bytes[0] & 0x1) == 0;
    bytes[0] |= 0x1;
    return was_clear;
  });
  if (first) mark_file_metadata_block_dirty(*s, block, node_block_of(id));
  co_return StateResult<void>{};
}

}  // namespace

// Used ids stay in `ids_`, and `taken_` marks the border between used and unused, which
// `release_node_slots` relies on.
std::optional<NodeId> NodeSlots::take() {
  if (taken_ == ids_.size()) return std::nullopt;
  return ids_[taken_++];
}

asio::awaitable<StateResult<NodeSlots>> reserve_node_slots(StateRef state, StateRepository& repository,
                                                           size_t count) {
  NodeSlots slots;
  if (count == 0) co_return slots;
  VESK_CO_TRY(ids, co_await allocate_slots(state, repository, count));
  slots.ids_ = std::move(ids);
  co_return slots;
}

asio::awaitable<StateResult<void>> release_node_slots(StateRef state, StateRepository& repository,
                                                      NodeSlots slots) {
  // Slots before `taken_` were handed out and may hold nodes. Of 5 reserved slots with 3 taken,
  // indexes 3 and 4 are freed.
  for (size_t i = slots.taken_; i < slots.ids_.size(); ++i) {
    const NodeId id = slots.ids_[i];
    VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(id)));
    change_node_block(*state, block, node_block_of(id),
                      [&](NodeBlockData& d) { d.release_node_slot(node_block_of(id), node_slot_of(id)); });
  }
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<NodeId>> create_node(StateRef state, StateRepository& repository,
                                                 Node record, std::string_view name,
                                                 NodeId parent, NodeSlots* slots) {
  // Checked before a slot is taken, so a rejected name uses up none.
  if (!is_storable_node_name(name)) {
    co_return std::unexpected(error_set::make_traced(
        StateError(error_set::InvalidArguments{fmt::format("invalid node name: {}", name)})));
  }
  std::optional<NodeId> reserved = slots ? slots->take() : std::nullopt;
  if (!reserved) {
    VESK_CO_TRY(allocated, co_await allocate_slot(state, repository));
    reserved = allocated;
  }
  const NodeId id = *reserved;
  const uint64_t index = node_block_of(id);
  // Both blocks are loaded before the record is written, so a failed load here cannot leave a
  // written node that is not linked.
  VESK_CO_TRY(parent_block, co_await get_node_block(state, repository, node_block_of(parent)));
  VESK_CO_TRY(block, co_await read_node_name_entry(state, repository, index));
  // Carries a failure out of the callback below, which then leaves without writing the record; the
  // node is not linked in that case.
  StateResult<void> named;
  change_node_block(*state, block, index, [&](NodeBlockData& d) {
    auto range = d.store_node_name(node_slot_of(id), name, 0, 0);
    if (!range) {
      named = std::unexpected(forward<StateError>(std::move(range), "Storing new node name").error());
      return;
    }
    record.parent = parent;
    record.name_offset = range->first;
    record.name_length = range->second;
    record.sibling = 0;
    d.set_node(node_slot_of(id), record);
  });
  if (!named) co_return std::unexpected(std::move(named.error()));
  // Linking makes the node reachable from its parent, so it has to follow the writing of name and
  // record.
  link_under_parent(*state, block, index, id, parent_block, parent);
  // Metadata records are found by slot number: a reused slot would otherwise show the former
  // node's metadata address on the new node.
  VESK_CO_TRY_VOID(co_await clear_former_metadata(state, repository, id));
  co_return id;
}

}  // namespace vesk::revision
