// A file's dependency list as it is stored in its metadata: a 16-byte header (magic 0x66646570,
// version 1, entry count, reserved) and packed entries {u32 node, u16 tag count, u16 reserved,
// tags of u16 length, UTF-8 bytes and one padding byte after an odd length}, all little-endian.
// In memory a list is sorted by node id, one entry per node, each entry's tags sorted by their bytes
// and unique; the list operations keep that order. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node_block.h"
#include "revision/node/node_id.h"

namespace vesk::revision {

template <class T>
using DependencyResult = Result<T, error_set::DependencyError>;

inline constexpr uint32_t kDependencyBlobMagic = 0x66646570;
inline constexpr uint32_t kDependencyBlobVersion = 1;
inline constexpr size_t kDependencyBlobHeaderSize = 16;
// The largest list that is written, and the largest referenced object that is read.
inline constexpr size_t kDependencyBlobMaxSize = 0x4000000;
// Lists up to this size are kept inside the metadata blob; larger ones as objects of their own.
inline constexpr size_t kDependencyBlobInlineLimit = 8192;
// What the 16-bit tag length and tag count can hold.
inline constexpr size_t kDependencyFieldLimit = 0xFFFF;

struct DependencyEntry {
  NodeId node = 0;
  std::vector<std::string> tags;
  friend bool operator==(const DependencyEntry&, const DependencyEntry&) = default;
};

using DependencyList = std::vector<DependencyEntry>;

// The entries in stored order; a malformed blob is an `Internal` error naming the check that failed
// ("dependency blob too short", ...). Bytes after the last entry are ignored.
DependencyResult<DependencyList> parse_dependency_blob(std::span<const uint8_t> blob);

// The exact size `serialize_dependency_blob` writes.
uint64_t dependency_blob_size(const DependencyList& list);

// The blob of `list`, in list order. Every tag must fit its 16-bit length and every entry's tags
// their 16-bit count (`check_dependency_fields`).
ByteBuffer serialize_dependency_blob(const DependencyList& list);

// `InvalidArguments` for a tag longer than 65,535 bytes or an entry of more than 65,535 tags.
DependencyResult<void> check_dependency_fields(const DependencyList& list);

// Gives `node` the union of its tags and `tags`, inserting a new entry at its sorted place.
void add_dependency_entry(DependencyList& list, NodeId node, const std::vector<std::string>& tags);

// Removes `node`'s entry whole when `tags` is empty or the entry has none; otherwise drops the
// entry's tags equal to one of `tags` and removes the entry when none remains. True when the whole
// entry was removed.
bool remove_dependency_entry(DependencyList& list, NodeId node, const std::vector<std::string>& tags);

bool has_dependency_entry(const DependencyList& list, NodeId node);

}  // namespace vesk::revision
