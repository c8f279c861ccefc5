/*
 * Finds a name by linear probing from slot `key % n`, wrapping past the last slot and stopping at
 * the key, at a zero key or back at the start. The returned view points into the table's own data,
 * so the table must outlive it. The header decoder reads where the two stored objects are.
 */
#include "revision/node/name_table.h"

#include <cstring>

#include "base/utf8.h"
#include "revision/node/le_bytes.h"

namespace vesk::revision {

NameTable NameTable::empty() {
  ByteBuffer entries;
  entries.assign(kEmptyNameTableSlots * 16, 0);
  return NameTable(std::move(entries), ByteBuffer{});
}

std::optional<std::string_view> NameTable::lookup(uint64_t key) const {
  const size_t n = slot_count();
  if (n == 0) return std::nullopt;
  const size_t start = size_t(key % n);
  size_t j = start;
  do {
    const uint64_t slot_key = load_u64(entries_.data() + 16 * j);
    if (slot_key == key) {
      const uint64_t offset = load_u64(entries_.data() + 16 * j + 8);
      // The offset is tested before it is subtracted: `offset + 4` could wrap for an offset near
      // 2^64 and pass.
      if (offset > data_.size() || data_.size() - offset < 4) return std::nullopt;
      const uint64_t length = load_u32(data_.data() + offset);
      if (data_.size() - offset - 4 < length) return std::nullopt;
      const std::string_view name(reinterpret_cast<const char*>(data_.data()) + offset + 4,
                                  size_t(length));
      if (!base::is_valid_utf8(name)) return std::nullopt;
      return name;
    }
    if (slot_key == 0) return std::nullopt;
    j = j + 1 == n ? 0 : j + 1;
  } while (j != start);
  return std::nullopt;
}

NameTableHeader decode_name_table_header(const uint8_t* bytes) {
  NameTableHeader header;
  std::memcpy(header.entries_address.bytes.data(), bytes + 16, 32);
  std::memcpy(header.data_address.bytes.data(), bytes + 64, 32);
  return header;
}

}  // namespace vesk::revision
