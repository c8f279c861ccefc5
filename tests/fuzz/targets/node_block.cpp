// A stored node block with its name data, in any of its three layouts (chosen by the first byte):
// the current 49,280-byte one, the 45,184-byte one and the 65,440-byte one with inline names or
// keys into the old name table. The input gives the name data as a length-prefixed piece, then the
// first bytes of the block, zero-filled to the layout's size. A block is loaded as a state loads
// it, then every use a damaged record reaches: each slot's record and name, renaming in place,
// taking and freeing slots and compacting the names. A name that is given lies within the name
// data and is one a node may carry.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/growvec/zeroed_bytes.h"
#include "fuzz_input.h"
#include "revision/node/name_table.h"
#include "revision/node/name_table_bytes.h"
#include "revision/node/node_block.h"
#include "revision/path/node_name.h"
#include "revision/node/older_layouts.h"

using namespace vesk::revision;

namespace {

// An older layout's block is only read, so it is a plain vector, and one current-layout block
// serves every input: every byte of a tracked buffer is built and destroyed one by one under the
// sanitizers.
std::vector<uint8_t> zero_filled(std::span<const uint8_t> prefix, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  if (!prefix.empty()) std::memcpy(bytes.data(), prefix.data(), std::min(prefix.size(), size));
  return bytes;
}

NodeBlockData& reused_block(std::span<const uint8_t> prefix, std::span<const uint8_t> names) {
  static NodeBlockData data{vesk::base::zeroed_bytes(kNodeBlockSize), {}, true};
  const size_t kept = std::min(prefix.size(), kNodeBlockSize);
  if (kept != 0) std::memcpy(data.buffer.data(), prefix.data(), kept);
  std::memset(data.buffer.data() + kept, 0, kNodeBlockSize - kept);
  // Fresh name data, as long as its input: a read past its end lands outside the allocation.
  data.names = ByteBuffer(names.begin(), names.end());
  return data;
}

void use_block(NodeBlockData& data) {
  if (data.version() > 1) return;  // a newer format is refused
  data.set_flags(data.flags() & block_flags::KeptOnLoad);
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const Node record = data.node(slot);
    if (auto name = data.node_name(slot)) {
      VESK_FUZZ_CHECK(uint64_t(record.name_offset) + record.name_length <= data.names.size());
      // A name read back passes the read check; the stricter join check guards every path made of it.
      VESK_FUZZ_CHECK(check_node_name(*name).has_value());
    }
  }
  const Node second = data.node(1);
  (void)data.store_node_name(1, "renamed.txt", second.name_offset, second.name_length);
  const NodeId taken = data.grab_node_unused(0);
  if (taken != kNoNode) data.release_node_slot(0, node_slot_of(taken));
  data.release_node_slot(0, 2);
  data.compact_names();
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) (void)data.node_name(slot);
}

// The old name table that keys of inline-name blocks point into.
const NameTable& old_name_table() {
  static const NameTable table = [] {
    auto [entries, data] = name_table_parts(7, {{77, "from-table"}, {5, "second"}});
    return NameTable(std::move(entries), std::move(data));
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const uint8_t layout = input.byte();
  const auto names = input.piece();
  const auto block = input.rest();
  switch (layout % 3) {
    case 0:
      use_block(reused_block(block, names));
      break;
    case 1: {
      ByteBuffer converted = convert_v2_node_block(zero_filled(block, kV2NodeBlockSize));
      VESK_FUZZ_CHECK(converted.size() == kNodeBlockSize);
      NodeBlockData data{std::move(converted), ByteBuffer(names.begin(), names.end()), true};
      use_block(data);
      break;
    }
    default: {
      const auto oldest = zero_filled(block, kInlineNameNodeBlockSize);
      const bool needs_table = inline_name_block_needs_name_table(oldest);
      auto converted = convert_inline_name_node_block(oldest, needs_table ? &old_name_table() : nullptr);
      if (!converted) return 0;
      VESK_FUZZ_CHECK(converted->buffer.size() == kNodeBlockSize);
      NodeBlockData data{std::move(converted->buffer), std::move(converted->names), true};
      use_block(data);
      break;
    }
  }
  return 0;
}
