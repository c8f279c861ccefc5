// Node ids: a node of a revision state is named by its block number shifted left by 9, or'ed with
// its slot in the block. Id 0 is the root directory; 0 and kNoNode both end child, sibling and
// parent chains. Plain constants and pure helpers.
#pragma once

#include <cstdint>

namespace vesk::revision {

using NodeId = uint32_t;

inline constexpr NodeId kRootNode = 0;
inline constexpr NodeId kNoNode = 0xFFFFFFFF;
inline constexpr uint32_t kSlotsPerBlock = 512;

constexpr uint64_t node_block_of(NodeId id) { return id >> 9; }
constexpr uint32_t node_slot_of(NodeId id) { return id & 0x1FF; }
constexpr NodeId make_node_id(uint64_t block, uint32_t slot) {
  return NodeId((block << 9) | slot);
}
// True when `id` names a real node below the root (neither end marker).
constexpr bool is_chain_node(NodeId id) { return id != kRootNode && id != kNoNode; }

}  // namespace vesk::revision
