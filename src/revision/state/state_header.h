// The 320-byte header that ties a stored revision together: parents, revision number, tree,
// metadata, link list and link merge state. A plain value with its stored little-endian form; the
// reserved bytes are kept so that a state read and stored again carries them unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

inline constexpr size_t kStateHeaderSize = 320;
inline constexpr uint32_t kStateHeaderMagic = 0xD37A208E;
inline constexpr uint32_t kStateHeaderVersion = 2;

namespace header_flags {
inline constexpr uint32_t HeaderChanged = 0x1;
inline constexpr uint32_t UnresolvedConflicts = 0x2;
inline constexpr uint32_t Merging = 0x4;
inline constexpr uint32_t CherryPicking = 0x8;
inline constexpr uint32_t Reverting = 0x10;
// The bits that are read and written; HeaderChanged lives in memory only.
inline constexpr uint32_t Stored = 0x1E;
}  // namespace header_flags

struct StateHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  std::array<uint8_t, 12> reserved_a{};
  uint64_t revision_number = 0;
  base::Address parent;
  base::Address merge_parent;
  base::Address tree;
  base::Address metadata;
  base::Address link_list;
  base::Address link_merge_state;
  std::array<uint8_t, 96> reserved_b{};

  friend bool operator==(const StateHeader&, const StateHeader&) = default;
};

// Takes exactly one stored header; a shorter or longer buffer does not convert.
StateHeader decode_state_header(std::span<const uint8_t, kStateHeaderSize> bytes);
std::array<uint8_t, kStateHeaderSize> encode_state_header(const StateHeader& header);

bool is_zero_address(const base::Address& address);

}  // namespace vesk::revision
