/*
 * Converts link, link merge and delta records between stored bytes and plain structs, field by
 * field at fixed offsets. A merge record is 8 bytes of its own followed by a whole link entry, so
 * one pair of link entry helpers serves both the link list and the merge state.
 */
#include "revision/state/link_records.h"

#include <algorithm>
#include <cstring>

#include "revision/node/le_bytes.h"

namespace vesk::revision {
namespace {

// Reads 76 bytes from `p` without a length check; callers pass only whole records. The three
// integers at 64, 68 and 72 end the entry.
LinkEntry decode_link_entry(const uint8_t* p) {
  LinkEntry e;
  std::memcpy(e.link_id.bytes.data(), p, 16);
  std::memcpy(e.branch.bytes.data(), p + 16, 16);
  std::memcpy(e.signature.bytes.data(), p + 32, 32);
  e.local_node = load_u32(p + 64);
  e.flags = load_u32(p + 68);
  e.reserved = load_u32(p + 72);
  return e;
}

// Mirrors the decoder's offsets, so the two must change together. `reserved` is written back as
// read, which keeps a decoded entry intact when stored again.
void encode_link_entry(const LinkEntry& e, uint8_t* p) {
  std::memcpy(p, e.link_id.bytes.data(), 16);
  std::memcpy(p + 16, e.branch.bytes.data(), 16);
  std::memcpy(p + 32, e.signature.bytes.data(), 32);
  store_u32(p + 64, e.local_node);
  store_u32(p + 68, e.flags);
  store_u32(p + 72, e.reserved);
}

}  // namespace

std::vector<LinkEntry> decode_link_list(std::span<const uint8_t> bytes) {
  std::vector<LinkEntry> entries;
  const size_t n = bytes.size() / kLinkEntrySize;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) entries.push_back(decode_link_entry(bytes.data() + kLinkEntrySize * i));
  return entries;
}

ByteBuffer encode_link_list(std::span<const LinkEntry> entries) {
  ByteBuffer out;
  out.assign(entries.size() * kLinkEntrySize, 0);
  for (size_t i = 0; i < entries.size(); ++i) encode_link_entry(entries[i], out.data() + kLinkEntrySize * i);
  return out;
}

std::vector<LinkMergeRecord> decode_link_merge_state(std::span<const uint8_t> bytes) {
  std::vector<LinkMergeRecord> records;
  if (bytes.size() < 8) return records;
  // The stored count is capped by what the bytes can hold: a count of 5 in 176 bytes gives (176 -
  // 8) / 84 = 2 records. The size check above keeps this subtraction from wrapping.
  const size_t n = std::min<size_t>(load_u32(bytes.data()), (bytes.size() - 8) / kLinkMergeRecordSize);
  records.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes.data() + 8 + kLinkMergeRecordSize * i;
    records.push_back(LinkMergeRecord{load_u32(p), load_u32(p + 4), decode_link_entry(p + 8)});
  }
  return records;
}

ByteBuffer encode_link_merge_state(std::span<const LinkMergeRecord> records) {
  ByteBuffer out;
  // The count fills the first 4 of the 8 header bytes; the other 4 stay zero.
  out.assign(8 + records.size() * kLinkMergeRecordSize, 0);
  store_u32(out.data(), uint32_t(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* p = out.data() + 8 + kLinkMergeRecordSize * i;
    store_u32(p, records[i].local_node);
    store_u32(p + 4, records[i].reserved);
    encode_link_entry(records[i].link, p + 8);
  }
  return out;
}

std::vector<DeltaEntry> decode_delta_entries(std::span<const uint8_t> bytes) {
  std::vector<DeltaEntry> entries;
  const size_t n = bytes.size() / kDeltaEntrySize;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes.data() + kDeltaEntrySize * i;
    entries.push_back(DeltaEntry{load_u32(p), load_u32(p + 4), load_u16(p + 8), load_u16(p + 10)});
  }
  return entries;
}

// A linear search. The result points into the caller's storage and is valid only as long as that
// is.
const DeltaEntry* find_delta_entry(std::span<const DeltaEntry> entries, NodeId node) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const DeltaEntry& e) { return e.node == node; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace vesk::revision
