// The stored link records of a revision: the link list (76-byte `LinkEntry` records back to back)
// and the link merge state of a merge in progress (a count, then 84-byte `LinkMergeRecord`s). Plain
// values and pure encoders; readers ignore trailing bytes that make no whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/node/node_block.h"
#include "revision/node/node_id.h"

namespace vesk::revision {

inline constexpr size_t kLinkEntrySize = 76;
inline constexpr size_t kLinkMergeRecordSize = 84;
inline constexpr uint32_t kLinkDisableAutoFollow = 0x1;

struct LinkEntry {
  base::Id16 link_id;
  base::Id16 branch;
  base::Address signature;
  NodeId local_node = 0;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  friend bool operator==(const LinkEntry&, const LinkEntry&) = default;
};

struct LinkMergeRecord {
  NodeId local_node = 0;
  uint32_t reserved = 0;
  LinkEntry link;
  friend bool operator==(const LinkMergeRecord&, const LinkMergeRecord&) = default;
};

std::vector<LinkEntry> decode_link_list(std::span<const uint8_t> bytes);
ByteBuffer encode_link_list(std::span<const LinkEntry> entries);

// At most `count` records, and only those the object holds; empty below 8 bytes.
std::vector<LinkMergeRecord> decode_link_merge_state(std::span<const uint8_t> bytes);
ByteBuffer encode_link_merge_state(std::span<const LinkMergeRecord> records);

// One entry of a delta block: a node changed by the revision, with its action and flags.
inline constexpr size_t kDeltaEntrySize = 12;
struct DeltaEntry {
  NodeId node = 0;
  uint32_t reserved = 0;
  uint16_t action = 0;
  uint16_t flags = 0;
  friend bool operator==(const DeltaEntry&, const DeltaEntry&) = default;
};

std::vector<DeltaEntry> decode_delta_entries(std::span<const uint8_t> bytes);
// The first entry for `node`, the node's change in that revision; none when it did not change.
const DeltaEntry* find_delta_entry(std::span<const DeltaEntry> entries, NodeId node);

}  // namespace vesk::revision
