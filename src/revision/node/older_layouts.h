// The two earlier stored layouts of a node block, recognised by their exact size and converted to
// the current 49,280-byte layout when read: the 45,184-byte layout (88-byte records, names in a
// name data object) and the 65,440-byte layout (511 records of 128 bytes with inline names or keys
// into the state's name table). Pure conversions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/name_table.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

inline constexpr size_t kV2NodeBlockSize = 45184;
inline constexpr size_t kInlineNameNodeBlockSize = 65440;

// The current-layout bytes of a 45,184-byte block; its names stay in its name data object.
ByteBuffer convert_v2_node_block(std::span<const uint8_t> old_block);

// True when some record of a 65,440-byte block keeps its name in the state's name table.
bool inline_name_block_needs_name_table(std::span<const uint8_t> old_block);

struct ConvertedBlock {
  ByteBuffer buffer;
  ByteBuffer names;
};

// The current-layout bytes and name data of a 65,440-byte block, with every name moved into the
// name data in slot order and its hash recomputed. `names` is needed only when
// `inline_name_block_needs_name_table` says so.
Result<ConvertedBlock, error_set::StateError> convert_inline_name_node_block(
    std::span<const uint8_t> old_block, const NameTable* names);

}  // namespace vesk::revision
