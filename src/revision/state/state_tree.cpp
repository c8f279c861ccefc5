/*
 * Creates a fresh tree and converts trees to and from their stored bytes. Decoding and encoding
 * share one layout and must change together: six 32-bit numbers from offset 0, 40 reserved bytes
 * from 24, four 32-byte addresses from 64, and 96 reserved bytes from 192 up to 288.
 */
#include "revision/state/state_tree.h"

#include <cstring>

#include "revision/node/le_bytes.h"

namespace vesk::revision {

StateTree new_state_tree() {
  StateTree tree;
  tree.magic = kStateTreeMagic;
  tree.version = kStateTreeVersion;
  // `install_tree` adds the one block counted here.
  tree.block_count = 1;
  return tree;
}

// Checks no values; `load_tree` passes the result to `check_tree` before using it.
StateTree decode_state_tree(std::span<const uint8_t, kStateTreeSize> bytes) {
  const uint8_t* p = bytes.data();
  StateTree t;
  t.magic = load_u32(p);
  t.version = load_u32(p + 4);
  t.flags = load_u32(p + 8);
  t.block_count = load_u32(p + 12);
  t.delta_node_count = load_u32(p + 16);
  t.first_free_block = load_u32(p + 20);
  std::memcpy(t.reserved_a.data(), p + 24, 40);
  std::memcpy(t.node_block_list.bytes.data(), p + 64, 32);
  std::memcpy(t.name_table.bytes.data(), p + 96, 32);
  std::memcpy(t.file_metadata_block_list.bytes.data(), p + 128, 32);
  std::memcpy(t.delta_block.bytes.data(), p + 160, 32);
  std::memcpy(t.reserved_b.data(), p + 192, 96);
  return t;
}

std::array<uint8_t, kStateTreeSize> encode_state_tree(const StateTree& t) {
  std::array<uint8_t, kStateTreeSize> out{};
  uint8_t* p = out.data();
  store_u32(p, t.magic);
  store_u32(p + 4, t.version);
  store_u32(p + 8, t.flags);
  store_u32(p + 12, t.block_count);
  store_u32(p + 16, t.delta_node_count);
  store_u32(p + 20, t.first_free_block);
  // Reserved bytes go back as they were read, so a round trip keeps them.
  std::memcpy(p + 24, t.reserved_a.data(), 40);
  std::memcpy(p + 64, t.node_block_list.bytes.data(), 32);
  std::memcpy(p + 96, t.name_table.bytes.data(), 32);
  std::memcpy(p + 128, t.file_metadata_block_list.bytes.data(), 32);
  std::memcpy(p + 160, t.delta_block.bytes.data(), 32);
  std::memcpy(p + 192, t.reserved_b.data(), 96);
  return out;
}

}  // namespace vesk::revision
