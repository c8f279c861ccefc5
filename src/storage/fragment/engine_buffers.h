// Buffers of fixed shape that the engine's state code starts from: an empty read buffer with 64 KiB
// reserved, an editable copy of stored bytes, and the name table of a node block that has none yet.
// Plain values owned by their caller.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vesk::storage {

inline constexpr size_t kReadBufferReserve = 65536;
inline constexpr size_t kEmptyNameTableEntryBytes = 63088;  // 3,943 entries of 16 bytes
inline constexpr size_t kNameTableDataReserve = 262144;

struct NameTable {
  uint64_t counter = 0;
  std::vector<uint8_t> entries;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> new_64k_read_buffer();
// A copy with exactly the bytes' length reserved; an empty view reserves nothing.
std::vector<uint8_t> bytes_buffer_from_slice(std::span<const uint8_t> bytes);
NameTable new_empty_name_table();

}  // namespace vesk::storage
