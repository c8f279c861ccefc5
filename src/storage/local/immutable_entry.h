// The index record of one stored fragment as kept in memory and, byte for byte, in bucket files:
// address with id, partition, and the entry's data (flags, sizes, pack location, last access).
// Plain values; `last_access` may be updated through an atomic reference under a shared lock.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "storage/local/store_key.h"

namespace vesk::storage {

struct ImmutableData {
  uint32_t flags = 0;
  uint32_t size_payload = 0;
  uint64_t size_content = 0;
  uint32_t pack_offset = 0;
  uint32_t pack_file = 0;  // 0: no payload held locally
  uint64_t last_access = 0;

  bool has_location() const { return pack_file != 0; }
  friend bool operator==(const ImmutableData&, const ImmutableData&) = default;
};

struct ImmutableStoreEntry {
  AddressWithId address;
  PartitionId partition{};
  ImmutableData data;
};

static_assert(sizeof(ImmutableData) == 32);
static_assert(sizeof(ImmutableStoreEntry) == 96, "records are stored as their in-memory bytes");
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

// Bits of an entry's own state, and the bits that describe its stored payload.
inline constexpr uint32_t kEntryStateMask = 0x1C0000;
inline constexpr uint32_t kPayloadFlagsMask = 0x2303FF;

// Gives `data` the payload location of `source`.
inline void copy_location(ImmutableData& data, const ImmutableData& source) {
  data.pack_offset = source.pack_offset;
  data.pack_file = source.pack_file;
  data.size_payload = source.size_payload;
  data.flags = (source.flags & kPayloadFlagsMask) | (data.flags & kEntryStateMask);
  if (source.pack_file != 0) {
    data.flags |= 0x100000;
  } else {
    data.flags &= ~0x100000u;
  }
}

}  // namespace vesk::storage
