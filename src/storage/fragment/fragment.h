// The fragment header: the 16 bytes that describe every stored fragment (flag bits, stored length,
// content length) and the size rules every writer keeps. Plain values, freely copied between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vesk::storage {

inline constexpr uint32_t FRAGMENT_FLAG_FRAGMENTED = 0x1;
inline constexpr uint32_t FRAGMENT_FLAG_LZ4 = 0x2;
inline constexpr uint32_t FRAGMENT_FLAG_GAVREL = 0x4;
inline constexpr uint32_t FRAGMENT_FLAG_ZSTD = 0x8;
inline constexpr uint32_t FRAGMENT_FLAG_KEEP_LOCAL = 0x10000;
inline constexpr uint32_t FRAGMENT_FLAG_BIT17 = 0x20000;
inline constexpr uint32_t FRAGMENT_FLAG_REMOTE = 0x40000;
inline constexpr uint32_t FRAGMENT_FLAG_LOCAL_PAYLOAD = 0x100000;

// Codec bits of the low flag byte; a fragment with any of them set is compressed.
inline constexpr uint32_t FRAGMENT_CODEC_MASK = 0xFE;
// Bits that survive decompression: the list bit, 0x100, 0x200 and 0x10000 to 0x200000.
inline constexpr uint32_t FRAGMENT_DECOMPRESSED_MASK = 0x3F0301;
// Bits kept when a fragment is recorded as not held by the remote.
inline constexpr uint32_t FRAGMENT_LOCAL_ONLY_MASK = 0x3B03FF;

// The largest payload of any fragment and the largest content of a leaf.
inline constexpr uint64_t FRAGMENT_SIZE_THRESHOLD = 0x40000;
inline constexpr size_t kFragmentHeaderBytes = 16;

struct Fragment {
  uint32_t flags = 0;
  uint32_t size_payload = 0;
  uint64_t size_content = 0;

  bool is_list() const { return (flags & FRAGMENT_FLAG_FRAGMENTED) != 0; }
  bool is_compressed() const { return (flags & FRAGMENT_CODEC_MASK) != 0; }
  bool has(uint32_t flag) const { return (flags & flag) != 0; }

  friend bool operator==(const Fragment&, const Fragment&) = default;
};
static_assert(sizeof(Fragment) == kFragmentHeaderBytes);

// The wire and index form: flags, size_payload, size_content, little-endian, no padding.
std::array<uint8_t, kFragmentHeaderBytes> encode_fragment_header(const Fragment& header);
Fragment decode_fragment_header(std::span<const uint8_t, kFragmentHeaderBytes> bytes);

}  // namespace vesk::storage
