// The state-wide name table of the oldest node block layout: an open-addressing table of 16-byte
// slots {u64 key, u64 offset} over a data object of length-prefixed names. Read only once built,
// so any number of tasks may look names up at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

inline constexpr size_t kNameTableHeaderSize = 104;
inline constexpr size_t kEmptyNameTableSlots = 3943;

class NameTable {
 public:
  NameTable(ByteBuffer entries, ByteBuffer data) : entries_(std::move(entries)), data_(std::move(data)) {}

  // A table that was never stored: 3,943 empty slots, no data.
  static NameTable empty();

  // The name stored under `key`; none when no slot holds the key or its name is damaged.
  std::optional<std::string_view> lookup(uint64_t key) const;
  size_t slot_count() const { return entries_.size() / 16; }

 private:
  ByteBuffer entries_;
  ByteBuffer data_;
};

using NameTableRef = std::shared_ptr<const NameTable>;

// The two object addresses of a 104-byte name table header.
struct NameTableHeader {
  base::Address entries_address;
  base::Address data_address;
};
NameTableHeader decode_name_table_header(const uint8_t* bytes);

}  // namespace vesk::revision
