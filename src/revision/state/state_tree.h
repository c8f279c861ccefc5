// The 288-byte tree record of a stored revision: how many node blocks it has, where their lists
// are, the head of the chain of blocks with free slots, the old name table and the delta block. A
// plain value with its stored little-endian form; reserved bytes are kept as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

inline constexpr size_t kStateTreeSize = 288;
inline constexpr uint32_t kStateTreeMagic = 0x3C71BF05;
inline constexpr uint32_t kStateTreeVersion = 1;
inline constexpr uint32_t kMaxNodeBlocks = 1000000;
inline constexpr uint32_t kTreeChanged = 0x1;

struct StateTree {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t block_count = 0;
  uint32_t delta_node_count = 0;
  uint32_t first_free_block = 0;
  std::array<uint8_t, 40> reserved_a{};
  base::Address node_block_list;
  base::Address name_table;
  base::Address file_metadata_block_list;
  base::Address delta_block;
  std::array<uint8_t, 96> reserved_b{};

  friend bool operator==(const StateTree&, const StateTree&) = default;
};

// magic, version 1, one block, the chain starting at block 0, everything else zero.
StateTree new_state_tree();

// Takes exactly one stored tree; a shorter or longer buffer does not convert.
StateTree decode_state_tree(std::span<const uint8_t, kStateTreeSize> bytes);
std::array<uint8_t, kStateTreeSize> encode_state_tree(const StateTree& tree);

}  // namespace vesk::revision
