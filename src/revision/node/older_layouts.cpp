/*
 * Rewrites node blocks of two older layouts into the 49,280-byte layout. Both conversions keep
 * each record in its slot, so node ids and free-list links stay valid without translation. The
 * first layout already has its names outside the block, so their ranges are copied as they are.
 * The second holds names inside its records or in the state-wide name table, so they are gathered
 * into a new name buffer. For that layout, `inline_name_block_needs_name_table` tells whether a
 * table is needed before converting. Block sizes are not checked here: the caller must pass whole
 * blocks.
 */
#include "revision/node/older_layouts.h"

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/growvec/zeroed_bytes.h"
#include "base/utf8.h"
#include "revision/node/le_bytes.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

constexpr size_t kV2RecordSize = 88;
constexpr size_t kInlineHeaderSize = 32;
constexpr size_t kInlineRecordSize = 128;
constexpr uint32_t kInlineRecords = 511;
// A name fills bytes 20 to 62 of its record, right up to the length byte at 63.
constexpr size_t kInlineNameCapacity = 43;

// Bits 0 and 1 stay, bit 8 becomes `Discarded` and bits 15 to 26 move down to 3 to 14. For
// example, 0x8001 becomes 0x9, a dirty file.
NodeFlags v2_flags(uint32_t f) {
  return NodeFlags((f & 0x3) | ((f << 7) & 0x8000) | ((f >> 12) & 0x7FF8));
}

const uint8_t* inline_record(std::span<const uint8_t> block, uint32_t slot) {
  return block.data() + kInlineHeaderSize + kInlineRecordSize * slot;
}

// The view points into the old block or the table, so both must outlive its use. The flag has to
// be tested first, because an external name's key occupies the same bytes as an inline name. The
// key at 64 is tried when the one at 20 gives no name or an empty one; if both fail, or there is
// no table, the name is empty and no error is raised.
Result<std::string_view, error_set::StateError> inline_record_name(const uint8_t* record,
                                                                   const NameTable* table) {
  if (load_u16(record) & node_flags::ExternalNameDeprecated) {
    if (table == nullptr) return std::string_view{};
    auto first = table->lookup(load_u64(record + 20));
    if (first && !first->empty()) return *first;
    return table->lookup(load_u64(record + 64)).value_or(std::string_view{});
  }
  const size_t length = record[63];
  if (length > kInlineNameCapacity) {
    return std::unexpected(error_set::internal_from_owned_text<error_set::StateError>(
        fmt::format("inline node name length {} exceeds {}", length, kInlineNameCapacity)));
  }
  const std::string_view name(reinterpret_cast<const char*>(record + 20), length);
  if (!base::is_valid_utf8(name)) {
    return std::unexpected(error_set::trace_error_with_message<error_set::StateError>(
        error_set::new_string_error("invalid utf-8 sequence"), "Invalid UTF-8 string"));
  }
  return name;
}

// The names of a 65,440-byte block's records, read before the new block is made so that a damaged
// record costs no block.
struct InlineNames {
  std::array<std::string_view, kInlineRecords> of_slot;
  size_t total = 0;
};

Result<InlineNames, error_set::StateError> read_inline_names(std::span<const uint8_t> old_block,
                                                             const NameTable* table) {
  InlineNames names;
  for (uint32_t slot = 0; slot < kInlineRecords; ++slot) {
    auto name = inline_record_name(inline_record(old_block, slot), table);
    if (!name) return std::unexpected(std::move(name.error()));
    names.of_slot[slot] = *name;
    names.total += name->size();
  }
  return names;
}

}  // namespace

ByteBuffer convert_v2_node_block(std::span<const uint8_t> old_block) {
  ByteBuffer out = base::zeroed_bytes(kNodeBlockSize);
  // These 20 bytes hold the flags, the used and free counts, the free-list head and the next free
  // block.
  std::memcpy(out.data(), old_block.data(), 20);
  store_u32(out.data() + 20, 1);
  std::memcpy(out.data() + 32, old_block.data() + 32, 32);
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const uint8_t* p = old_block.data() + kNodeBlockHeaderSize + kV2RecordSize * slot;
    const uint32_t f = load_u32(p);
    Node node;
    node.flags = v2_flags(f);
    node.mode = (f & 0x10) ? 1 : 0;
    // A file's child field is not carried over; it becomes 0, the end of a chain.
    node.child = (f & 0x1) ? 0 : load_u32(p + 4);
    node.parent = load_u32(p + 8);
    node.sibling = load_u32(p + 12);
    node.name_offset = load_u32(p + 16);
    node.name_length = load_u32(p + 20);
    node.name_hash = load_u64(p + 24);
    node.size = load_u64(p + 32);
    std::memcpy(node.address.address.bytes.data(), p + 40, 32);
    std::memcpy(node.address.id.bytes.data(), p + 72, 16);
    encode_node(node, out.data() + kNodeBlockHeaderSize + kNodeRecordSize * slot);
  }
  return out;
}

// Unused and discarded records are examined too, as the conversion also reads a name for each of
// them.
bool inline_name_block_needs_name_table(std::span<const uint8_t> old_block) {
  for (uint32_t slot = 0; slot < kInlineRecords; ++slot) {
    if (load_u16(inline_record(old_block, slot)) & node_flags::ExternalNameDeprecated) return true;
  }
  return false;
}

// The old block has 511 records, so slot 511 of the new one stays zeroed. The address of the name
// data also stays zero, as the names are returned beside the block.
Result<ConvertedBlock, error_set::StateError> convert_inline_name_node_block(
    std::span<const uint8_t> old_block, const NameTable* table) {
  auto names = read_inline_names(old_block, table);
  if (!names) return std::unexpected(std::move(names.error()));
  ConvertedBlock out{base::zeroed_bytes(kNodeBlockSize), base::zeroed_bytes(names->total)};
  uint8_t* header = out.buffer.data();
  store_u32(header, load_u32(old_block.data()) | block_flags::InlineNamesConverted);
  std::memcpy(header + 4, old_block.data() + 4, 16);
  store_u32(header + 20, 1);
  // Runs through the names in slot order: lengths 3, 0 and 5 get offsets 0, 3 and 3, ending at the
  // total of 8 that sized the buffer.
  uint32_t name_offset = 0;
  for (uint32_t slot = 0; slot < kInlineRecords; ++slot) {
    const uint8_t* p = inline_record(old_block, slot);
    const std::string_view name = names->of_slot[slot];
    Node node;
    node.flags = load_u16(p);
    node.mode = load_u16(p + 2);
    node.child = load_u32(p + 8);
    node.parent = load_u32(p + 12);
    node.sibling = load_u32(p + 16);
    node.size = load_u64(p + 72);
    std::memcpy(node.address.address.bytes.data(), p + 80, 32);
    std::memcpy(node.address.id.bytes.data(), p + 112, 16);
    node.name_offset = name_offset;
    node.name_length = uint32_t(name.size());
    // The hash is computed anew from the name, not taken from the old record.
    node.name_hash = hash_name_casefolded(name);
    // An empty name may have a null pointer, which `memcpy` must not be given even for zero bytes.
    if (!name.empty()) std::memcpy(out.names.data() + name_offset, name.data(), name.size());
    name_offset += node.name_length;
    encode_node(node, header + kNodeBlockHeaderSize + kNodeRecordSize * slot);
  }
  return out;
}

}  // namespace vesk::revision
