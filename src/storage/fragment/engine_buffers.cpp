/*
 * Builds starting buffers with room reserved up front, so that filling them within the reserve
 * does not reallocate.
 */
#include "storage/fragment/engine_buffers.h"

namespace vesk::storage {

std::vector<uint8_t> new_64k_read_buffer() {
  std::vector<uint8_t> buffer;
  buffer.reserve(kReadBufferReserve);
  return buffer;
}

std::vector<uint8_t> bytes_buffer_from_slice(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> buffer;
  if (bytes.empty()) return buffer;
  buffer.reserve(bytes.size());
  buffer.assign(bytes.begin(), bytes.end());
  return buffer;
}

NameTable new_empty_name_table() {
  NameTable table;
  // entries really holds zero bytes, while data stays empty with only capacity reserved.
  table.entries.assign(kEmptyNameTableEntryBytes, 0);
  table.data.reserve(kNameTableDataReserve);
  return table;
}

}  // namespace vesk::storage
