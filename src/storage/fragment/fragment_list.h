// Fragment lists: the payload of a list fragment, 40-byte references (content address, then the
// little-endian content offset) back to back in content order. Pure functions over byte views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "storage/fragment/address.h"

namespace vesk::storage {

inline constexpr size_t kFragmentReferenceBytes = 40;
// The most bytes of references one list fragment holds: 6,553 entries.
inline constexpr size_t LIST_CHUNK_BYTES = 262120;
inline constexpr size_t kListEntriesPerFragment = LIST_CHUNK_BYTES / kFragmentReferenceBytes;

struct FragmentReference {
  Address address;
  uint64_t offset_content = 0;
  friend bool operator==(const FragmentReference&, const FragmentReference&) = default;
};

inline size_t fragment_list_length(std::span<const uint8_t> list) { return list.size() / kFragmentReferenceBytes; }
// Entry `index`; the list must hold it.
FragmentReference fragment_list_entry(std::span<const uint8_t> list, size_t index);
void write_fragment_list_entry(std::span<uint8_t> list, size_t index, const FragmentReference& entry);

}  // namespace vesk::storage
