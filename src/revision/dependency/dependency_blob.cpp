/*
 * Reads and writes the packed form of a dependency list and edits the list in memory. Parsing
 * moves one offset through the blob, header first, then entry by entry and tag by tag, and stops
 * at the first check that fails. The edits find their place by binary search, so they need a
 * sorted list and leave it sorted. Before a list is serialized its fields must have passed the
 * limit check.
 */
#include "revision/dependency/dependency_blob.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"
#include "error_set/convert.h"
#include "revision/node/le_bytes.h"

namespace vesk::revision {
namespace {

using error_set::DependencyError;

error_set::Traced<DependencyError> malformed(std::string_view message) {
  return error_set::internal_from_text<DependencyError>(message);
}

// Does no bounds check, so callers first make sure that two bytes are there. The low byte comes
// first: 0x34, 0x12 gives 0x1234.
uint16_t load_u16_at(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); }

void put_u16(ByteBuffer& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

void put_u32(ByteBuffer& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

// Reads one tag at `offset`, moving it past the tag and its padding.
DependencyResult<std::string> parse_tag(std::span<const uint8_t> blob, size_t& offset) {
  // The subtraction cannot wrap, because `offset` is only moved over bytes already checked to
  // exist and so never passes the end.
  if (blob.size() - offset < 2) return std::unexpected(malformed("dependency blob truncated tag"));
  const size_t length = load_u16_at(blob, offset);
  offset += 2;
  if (blob.size() - offset < length) return std::unexpected(malformed("dependency blob truncated tag data"));
  const std::string_view text(reinterpret_cast<const char*>(blob.data() + offset), length);
  if (!base::is_valid_utf8(text)) return std::unexpected(malformed("dependency blob invalid UTF-8 in tag"));
  offset += length;
  // A 3-byte tag takes 2 + 3 + 1 = 6 bytes. The padding byte must be present, but its value is not
  // looked at.
  if (length % 2 == 1) {
    if (offset == blob.size()) return std::unexpected(malformed("dependency blob truncated tag padding"));
    ++offset;
  }
  return std::string(text);
}

// The fixed part is 8 bytes: node at 0, tag count at 4, and two reserved bytes at 6 that are
// skipped unread.
DependencyResult<DependencyEntry> parse_entry(std::span<const uint8_t> blob, size_t& offset) {
  if (blob.size() - offset < 8) return std::unexpected(malformed("dependency blob truncated entry"));
  DependencyEntry entry;
  entry.node = load_u32(blob.data() + offset);
  const size_t tag_count = load_u16_at(blob, offset + 4);
  offset += 8;
  // Even an empty tag needs its 2-byte length, so a count that fails here cannot be real; checking
  // first also bounds the `reserve` below.
  if (blob.size() - offset < 2 * tag_count) {
    return std::unexpected(malformed("dependency blob tag_count exceeds remaining buffer"));
  }
  entry.tags.reserve(tag_count);
  for (size_t i = 0; i < tag_count; ++i) {
    VESK_TRY(tag, parse_tag(blob, offset));
    entry.tags.push_back(std::move(tag));
  }
  return entry;
}

DependencyList::iterator entry_place(DependencyList& list, NodeId node) {
  return std::lower_bound(list.begin(), list.end(), node,
                          [](const DependencyEntry& entry, NodeId id) { return entry.node < id; });
}

}  // namespace

DependencyResult<DependencyList> parse_dependency_blob(std::span<const uint8_t> blob) {
  if (blob.size() < kDependencyBlobHeaderSize) return std::unexpected(malformed("dependency blob too short"));
  if (load_u32(blob.data()) != kDependencyBlobMagic) return std::unexpected(malformed("dependency blob bad magic"));
  if (load_u32(blob.data() + 4) != kDependencyBlobVersion) {
    return std::unexpected(malformed("dependency blob unsupported version"));
  }
  const uint32_t count = load_u32(blob.data() + 8);
  // Dividing avoids an overflow that `count * 8` could have in 32 bits. A 40-byte blob has 24
  // bytes after the header, so at most 3 entries pass.
  if (count > (blob.size() - kDependencyBlobHeaderSize) / 8) {
    return std::unexpected(malformed("dependency blob entry_count exceeds what buffer can hold"));
  }
  DependencyList list;
  list.reserve(count);
  size_t offset = kDependencyBlobHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    VESK_TRY(entry, parse_entry(blob, offset));
    list.push_back(std::move(entry));
  }
  return list;
}

// One entry with the tags "ab" and "abc" gives 16 + 8 + (2 + 2) + (2 + 3 + 1) = 34 bytes.
uint64_t dependency_blob_size(const DependencyList& list) {
  uint64_t size = kDependencyBlobHeaderSize;
  for (const auto& entry : list) {
    size += 8;
    for (const auto& tag : entry.tags) size += 2 + tag.size() + (tag.size() & 1);
  }
  return size;
}

// Guards the 16-bit casts in `serialize_dependency_blob`, which has no error result: a count or
// length of 65,536 would be written there as 0.
DependencyResult<void> check_dependency_fields(const DependencyList& list) {
  for (const auto& entry : list) {
    if (entry.tags.size() > kDependencyFieldLimit) {
      return std::unexpected(error_set::new_traced<DependencyError>(error_set::InvalidArguments{fmt::format(
          "dependency on node {} has {} tags, more than {}", entry.node, entry.tags.size(), kDependencyFieldLimit)}));
    }
    for (const auto& tag : entry.tags) {
      if (tag.size() <= kDependencyFieldLimit) continue;
      return std::unexpected(error_set::new_traced<DependencyError>(error_set::InvalidArguments{
          fmt::format("dependency tag of {} bytes is longer than {}", tag.size(), kDependencyFieldLimit)}));
    }
  }
  return {};
}

ByteBuffer serialize_dependency_blob(const DependencyList& list) {
  ByteBuffer out;
  out.reserve(dependency_blob_size(list));
  put_u32(out, kDependencyBlobMagic);
  put_u32(out, kDependencyBlobVersion);
  put_u32(out, uint32_t(list.size()));
  put_u32(out, 0);
  for (const auto& entry : list) {
    put_u32(out, entry.node);
    put_u16(out, uint16_t(entry.tags.size()));
    put_u16(out, 0);
    for (const auto& tag : entry.tags) {
      put_u16(out, uint16_t(tag.size()));
      out.insert(out.end(), tag.begin(), tag.end());
      if (tag.size() % 2 == 1) out.push_back(0);
    }
  }
  return out;
}

void add_dependency_entry(DependencyList& list, NodeId node, const std::vector<std::string>& tags) {
  auto place = entry_place(list, node);
  if (place == list.end() || place->node != node) {
    std::vector<std::string> sorted = tags;
    // `unique` drops only neighbours that are equal, so the copy has to be sorted first.
    std::stable_sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    list.insert(place, DependencyEntry{node, std::move(sorted)});
    return;
  }
  for (const auto& tag : tags) {
    auto at = std::lower_bound(place->tags.begin(), place->tags.end(), tag);
    // The insert can move the tags in memory, so the place is searched anew for each tag. With no
    // tags given, an existing entry stays as it is.
    if (at == place->tags.end() || *at != tag) place->tags.insert(at, tag);
  }
}

bool remove_dependency_entry(DependencyList& list, NodeId node, const std::vector<std::string>& tags) {
  auto place = entry_place(list, node);
  if (place == list.end() || place->node != node) return false;
  // An entry without tags is removed whichever tags the caller names.
  if (tags.empty() || place->tags.empty()) {
    list.erase(place);
    return true;
  }
  const auto given = [&tags](const std::string& tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
  const auto kept = std::remove_if(place->tags.begin(), place->tags.end(), given);
  if (kept == place->tags.end()) return false;
  place->tags.erase(kept, place->tags.end());
  // False here does not mean unchanged: taking "a" from {"a", "b"} leaves {"b"} and returns false,
  // while taking both removes the entry and returns true.
  if (!place->tags.empty()) return false;
  list.erase(place);
  return true;
}

bool has_dependency_entry(const DependencyList& list, NodeId node) {
  // The comparison looks at the node alone, so a probe without tags finds the entry whatever tags
  // it has.
  return std::binary_search(list.begin(), list.end(), DependencyEntry{node, {}},
                            [](const DependencyEntry& a, const DependencyEntry& b) { return a.node < b.node; });
}

}  // namespace vesk::revision
