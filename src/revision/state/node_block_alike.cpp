#include "revision/state/node_block_alike.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "revision/node/le_bytes.h"
#include "revision/node/node_id.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

// The block's flags are its first header word; each record's flags its first two bytes.
constexpr size_t kBlockFlagsBytes = 4;
constexpr size_t kNodeFlagsBytes = 2;

bool flags_alike(NodeFlags a, NodeFlags b) {
  if (((a | b) & node_flags::Staged) != 0) return a == b;
  return (a & ~node_flags::DirtyBits) == (b & ~node_flags::DirtyBits);
}

bool records_alike(const uint8_t* a, const uint8_t* b) {
  return flags_alike(load_u16(a), load_u16(b)) &&
         std::memcmp(a + kNodeFlagsBytes, b + kNodeFlagsBytes, kNodeRecordSize - kNodeFlagsBytes) == 0;
}

}  // namespace

bool blocks_hold_alike_nodes(const NodeBlockData& a, const NodeBlockData& b) {
  if (a.buffer.size() != kNodeBlockSize || b.buffer.size() != kNodeBlockSize) return false;
  const uint8_t* pa = a.buffer.data();
  const uint8_t* pb = b.buffer.data();
  if (std::memcmp(pa + kBlockFlagsBytes, pb + kBlockFlagsBytes, kNodeBlockHeaderSize - kBlockFlagsBytes) != 0) {
    return false;
  }
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const size_t at = kNodeBlockHeaderSize + size_t(slot) * kNodeRecordSize;
    if (!records_alike(pa + at, pb + at)) return false;
  }
  return true;
}

void note_node_blocks_alike(State& state, const NodeBlockRef& own, const State& like, const NodeBlockRef& theirs,
                            uint64_t index) {
  // Both addresses are taken before the blocks are compared: a block changed after its address was
  // taken is either changed still or stored elsewhere, and the note then holds for neither.
  const std::optional<base::Address> stored = node_block_stored_address(like, index);
  const std::optional<base::Address> own_stored = node_block_stored_address(state, index);
  bool alike = false;
  std::optional<ByteBuffer> names;
  // Read under both blocks' shared locks: a block's lock is otherwise never held while another's is
  // taken, so the two readers wait on no one who waits on them.
  theirs->with_read([&](const NodeBlockData& their_data) {
    own->with_read([&](const NodeBlockData& own_data) {
      alike = stored && own_stored && blocks_hold_alike_nodes(own_data, their_data);
      if (!own_data.names_loaded && their_data.names_loaded &&
          own_data.names_address() == their_data.names_address()) {
        names.emplace(their_data.names.begin(), their_data.names.end());
      }
    });
  });
  if (names) {
    own->with_write([&](NodeBlockData& d) {
      if (d.names_loaded) return;
      d.names = std::move(*names);
      d.names_loaded = true;
    });
  }
  if (!alike) return;
  std::unique_lock guard(state.body_mutex);
  state.body.node_blocks_alike[index] = AlikeNodeBlocks{.own = *own_stored, .other = *stored};
}

}  // namespace vesk::revision
