/*
 * Reads and writes single entries of a packed fragment list, each an address followed by a
 * little-endian offset.
 */
#include "storage/fragment/fragment_list.h"

#include <cstring>

#include "storage/fragment/little_endian.h"

namespace vesk::storage {

FragmentReference fragment_list_entry(std::span<const uint8_t> list, size_t index) {
  // No bounds check is made: index 2 starts at byte 80, its offset at 112, so the list needs 120
  // bytes.
  const uint8_t* at = list.data() + index * kFragmentReferenceBytes;
  FragmentReference entry;
  std::memcpy(entry.address.bytes.data(), at, entry.address.bytes.size());
  entry.offset_content = load_le64(at + 32);
  return entry;
}

void write_fragment_list_entry(std::span<uint8_t> list, size_t index, const FragmentReference& entry) {
  uint8_t* at = list.data() + index * kFragmentReferenceBytes;
  std::memcpy(at, entry.address.bytes.data(), entry.address.bytes.size());
  store_le64(at + 32, entry.offset_content);
}

}  // namespace vesk::storage
