/*
 * Manages the records, free list and names of one node block directly in its stored bytes. Header
 * words count the slots handed out and the free ones, and free records are chained through their
 * `sibling` field. Names lie outside the records as (offset, length) ranges, so storing a name
 * returns a range that the caller must write into the record itself. Replaced names leave dead
 * bytes behind until `compact_names` rebuilds the data. The `NodeBlock` wrapper supplies the lock
 * these steps rely on.
 */
#include "revision/node/node_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/growvec/zeroed_bytes.h"
#include "base/utf8.h"
#include "revision/node/le_bytes.h"
#include "revision/path/node_name.h"

namespace vesk::revision {
namespace {

using error_set::InvalidArguments;
using error_set::Oversized;
using error_set::SizeError;

// The mask lets a full node id serve as a slot. Slot 511 starts at 128 + 96 * 511 = 49,184 and
// ends at 49,280, the block size.
size_t record_offset(uint32_t slot) {
  return kNodeBlockHeaderSize + kNodeRecordSize * size_t(slot & 0x1FF);
}

// Ranges are half-open, so (0, 4) and (4, 4) do not overlap, and an empty range overlaps nothing.
// The 64-bit parameters keep sums of 32-bit offsets and lengths from wrapping.
bool ranges_overlap(uint64_t a_start, uint64_t a_len, uint64_t b_start, uint64_t b_len) {
  return a_len != 0 && b_len != 0 && a_start < b_start + b_len && b_start < a_start + a_len;
}

}  // namespace

uint32_t NodeBlockData::header_u32(size_t offset) const { return load_u32(buffer.data() + offset); }

void NodeBlockData::set_header_u32(size_t offset, uint32_t value) {
  store_u32(buffer.data() + offset, value);
}

base::Address NodeBlockData::names_address() const {
  base::Address address;
  std::memcpy(address.bytes.data(), buffer.data() + 32, 32);
  return address;
}

void NodeBlockData::set_names_address(const base::Address& address) {
  std::memcpy(buffer.data() + 32, address.bytes.data(), 32);
}

// The result concerns `Changed` whatever `bits` holds: setting `SlotsReleased` alone leaves
// `Changed` clear, so a later `mark_changed` still returns true.
bool NodeBlockData::set_flag_bits(uint32_t bits) {
  const uint32_t before = flags();
  set_flags(before | bits);
  return (before & block_flags::Changed) == 0;
}

Node NodeBlockData::node(uint32_t slot) const { return decode_node(buffer.data() + record_offset(slot)); }

void NodeBlockData::set_node(uint32_t slot, const Node& node) {
  encode_node(node, buffer.data() + record_offset(slot));
}

NodeId NodeBlockData::grab_node_unused(uint64_t block_number) {
  uint32_t slot = 0;
  if (free_count() != 0) {
    slot = free_head() & 0x1FF;
    // The next free slot must be read here, before the record is zeroed below. The free count, not
    // the link's value, decides when the list is empty.
    set_header_u32(12, node(slot).sibling);
    set_header_u32(8, free_count() - 1);
  } else if (used() < kSlotsPerBlock) {
    slot = used();
    set_used(slot + 1);
  } else {
    return kNoNode;
  }
  std::memset(buffer.data() + record_offset(slot), 0, kNodeRecordSize);
  return make_node_id(block_number, slot);
}

// The slot must be in use: releasing it twice would link it to itself and count it twice. The
// record keeps its old name range, but the `Discarded` flag makes the name scans pass over it.
void NodeBlockData::release_node_slot(uint64_t block_number, uint32_t slot) {
  // Fullness has to be tested before the free count grows, since a block with a free slot no
  // longer counts as full.
  if (is_full()) set_flag_bits(block_flags::WasFull);
  Node record = node(slot);
  record.flags = node_flags::Discarded;
  record.child = 0;
  record.address = {};
  record.sibling = free_count() > 0 ? free_head() : kNoNode;
  set_node(slot, record);
  set_header_u32(12, slot);
  set_header_u32(8, free_count() + 1);
  set_flag_bits(block_flags::SlotsReleased);
  // Slot 0 of block 0 is the root and stays handed out. With 3 slots used there, freeing slots 1
  // and 2 gives 3 - 1 == 2, so `used` drops to 1 and the free list is emptied.
  const uint32_t reserved = block_number == 0 ? 1 : 0;
  if (used() - reserved == free_count()) {
    set_used(reserved);
    set_header_u32(8, 0);
    set_header_u32(12, 0);
  }
}

// The record is not updated here, and `name` must not view this block's own name data, which an
// append may move. An in-place write leaves the flags alone, and a failed call changes nothing.
SizeResult<std::pair<uint32_t, uint32_t>> NodeBlockData::store_node_name(uint32_t slot,
                                                                         std::string_view name,
                                                                         uint32_t old_offset,
                                                                         uint32_t old_length) {
  const uint64_t n = name.size();
  const bool fits = n <= old_length && uint64_t(old_offset) + old_length < names.size();
  bool shared = false;
  if (fits) {
    // Overwriting bytes that another live record refers to would rename that node too, so one
    // overlap forces an append.
    for (uint32_t other = 0; other < std::min(used(), kSlotsPerBlock) && !shared; ++other) {
      if (other == (slot & 0x1FF)) continue;
      const Node record = node(other);
      if (record.flags & node_flags::Discarded) continue;
      shared = ranges_overlap(old_offset, old_length, record.name_offset, record.name_length);
    }
  }
  if (fits && !shared) {
    std::memcpy(names.data() + old_offset, name.data(), n);
    return std::pair{old_offset, uint32_t(n)};
  }
  const uint64_t grown = names.size() + n;
  // A total of exactly 4,194,304 bytes is still accepted. The limit also keeps offsets well within
  // 32 bits.
  if (grown > kNodeNameMaxSize) {
    return std::unexpected(error_set::make_traced(SizeError(Oversized{fmt::format(
        "node name store would grow to {} bytes, exceeds NODE_NAME_MAX_SIZE {}", grown,
        kNodeNameMaxSize)})));
  }
  const auto offset = uint32_t(names.size());
  names.insert(names.end(), name.begin(), name.end());
  set_flag_bits(block_flags::NamesChanged);
  return std::pair{offset, uint32_t(n)};
}

// The view points into `names`, so it holds only while the lock is held and the names stay
// unchanged; `node_name_owned` copies the text for use beyond that.
SizeResult<std::string_view> NodeBlockData::node_name(uint32_t slot) const {
  const Node record = node(slot);
  const uint64_t end = uint64_t(record.name_offset) + record.name_length;
  if (end > names.size()) {
    return std::unexpected(error_set::make_traced(SizeError(InvalidArguments{fmt::format(
        "node name offset {} + length {} exceeds name table size {}", record.name_offset,
        record.name_length, names.size())})));
  }
  const std::string_view text(reinterpret_cast<const char*>(names.data()) + record.name_offset,
                              record.name_length);
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(error_set::trace_error_with_message<SizeError>(
        error_set::new_string_error("invalid utf-8 sequence in node name"), "Node name"));
  }
  VESK_TRY_VOID(check_node_name(text));
  return text;
}

void NodeBlockData::compact_names() {
  const uint32_t f = flags();
  if ((f & (block_flags::NamesChanged | block_flags::SlotsReleased)) != block_flags::NamesChanged ||
      names.empty()) {
    return;
  }
  ByteBuffer fresh;
  fresh.reserve(names.capacity());
  // Live names are packed one after another: names of 3 and 4 bytes at offsets 0 and 10 move to 0
  // and 3. Records that shared a range each get their own copy. The old data must stay in place
  // until the loop ends, as it is still being read.
  for (uint32_t slot = 0; slot < std::min(used(), kSlotsPerBlock); ++slot) {
    Node record = node(slot);
    if (record.flags & node_flags::Discarded) continue;
    if (uint64_t(record.name_offset) + record.name_length > names.size()) continue;
    const auto start = names.begin() + record.name_offset;
    record.name_offset = uint32_t(fresh.size());
    fresh.insert(fresh.end(), start, start + record.name_length);
    set_node(slot, record);
  }
  names = std::move(fresh);
  // The mask drops `NamesChanged`, so a second call returns at once: flags 0x6 become 0x3, keeping
  // `WasFull` and adding `Changed`.
  set_flags((f | block_flags::Changed) & 0x1000B);
}

SizeResult<std::string> NodeBlock::node_name_owned(uint32_t slot) const {
  return with_read([&](const NodeBlockData& d) -> SizeResult<std::string> {
    auto name = d.node_name(slot);
    if (!name) return std::unexpected(std::move(name.error()));
    return std::string(*name);
  });
}

NodeBlockRef new_empty_node_block() {
  NodeBlockData data;
  data.buffer = base::zeroed_bytes(kNodeBlockSize);
  data.set_next_free_block(kNoNode);
  data.set_header_u32(20, 1);
  data.names_loaded = true;
  return std::make_shared<NodeBlock>(std::move(data));
}

NodeBlockRef node_block_from_header(ByteBuffer buffer) {
  NodeBlockData data;
  data.buffer = std::move(buffer);
  return std::make_shared<NodeBlock>(std::move(data));
}

NodeBlockRef node_block_from_parts(ByteBuffer buffer, ByteBuffer names) {
  NodeBlockData data;
  data.buffer = std::move(buffer);
  data.names = std::move(names);
  data.names_loaded = true;
  return std::make_shared<NodeBlock>(std::move(data));
}

bool is_storable_node_name(std::string_view name) {
  return name.empty() || (is_valid_node_name(name) && check_node_name(name));
}

}  // namespace vesk::revision
