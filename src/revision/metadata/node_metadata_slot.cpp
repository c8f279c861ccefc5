/*
 * Reads and changes a node's metadata address inside its file-metadata block. A caller first loads
 * the slot, which keeps a reference to the block, then reads the address and offers a replacement
 * together with the address it read. The bytes are touched only inside the block's lock callbacks,
 * and the change is reported to the state after the lock has been released.
 */
#include "revision/metadata/node_metadata_slot.h"

#include <cstring>
#include <span>

#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

base::Address address_at(std::span<const uint8_t> bytes, uint32_t slot) {
  base::Address address;
  std::memcpy(address.bytes.data(), bytes.data() + file_metadata_record_offset(slot), address.bytes.size());
  return address;
}

// Writes the address and sets the block's changed flag; true when the flag was clear.
bool store_address(std::span<uint8_t> bytes, uint32_t slot, const base::Address& address) {
  std::memcpy(bytes.data() + file_metadata_record_offset(slot), address.bytes.data(), address.bytes.size());
  const uint32_t flags = load_u32(bytes.data());
  // The first four bytes of the block hold its flags; bit 0 is the changed flag, and the other
  // bits are kept.
  store_u32(bytes.data(), flags | 0x1);
  return (flags & 0x1) == 0;
}

// Only the writer that turned the flag from clear to set gets `first`, so later writes to an
// already flagged block do not list it again.
void note_first_change(State& state, const NodeMetadataSlot& slot, bool first) {
  if (!first) return;
  mark_file_metadata_block_dirty(state, slot.block, slot.index);
  mark_state_header_dirty(state);
}

}  // namespace

// Node 1300, for example, lies in block 2 (1300 / 512) at record 276 (1300 % 512).
asio::awaitable<StateResult<NodeMetadataSlot>> load_node_metadata_slot(StateRef state, StateRepository& repository,
                                                                       NodeId node) {
  const uint64_t index = node_block_of(node);
  auto loading = get_file_metadata_block(std::move(state), repository, index);
  VESK_CO_TRY(block, co_await std::move(loading));
  co_return NodeMetadataSlot{std::move(block), index, node_slot_of(node)};
}

base::Address read_node_metadata_address(const NodeMetadataSlot& slot) {
  return slot.block->with_read([&](std::span<const uint8_t> bytes) { return address_at(bytes, slot.slot); });
}

std::optional<base::Address> swap_node_metadata_address(State& state, const NodeMetadataSlot& slot,
                                                        const base::Address& expected, const base::Address& updated) {
  std::optional<base::Address> moved;
  bool first = false;
  // Comparing and writing happen under one exclusive lock, so no other writer can get in between.
  // If two writers both expect A, the first stores B, and the second gets B back and has to start
  // over from it.
  slot.block->with_write([&](std::span<uint8_t> bytes) {
    const base::Address held = address_at(bytes, slot.slot);
    if (held != expected) {
      moved = held;
      return;
    }
    // Writing an address that is already held is skipped, so the block does not become changed for
    // nothing.
    if (held != updated) first = store_address(bytes, slot.slot, updated);
  });
  note_first_change(state, slot, first);
  return moved;
}

// Unlike the swap, this flags the block even when the same address is written again.
void write_node_metadata_address(State& state, const NodeMetadataSlot& slot, const base::Address& address) {
  const bool first = slot.block->with_write(
      [&](std::span<uint8_t> bytes) { return store_address(bytes, slot.slot, address); });
  note_first_change(state, slot, first);
}

}  // namespace vesk::revision
