// Content-defined chunk boundaries: FastCDC in its 2020 form (gear hash, normalised chunking with a
// stricter mask below the average size and a looser one above it, two bytes per step, no seed).
// A FastCdc value is immutable after construction and may be shared between threads.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::storage {

struct ChunkCut {
  uint64_t hash = 0;
  // Length of the chunk that starts at the beginning of the source.
  uint64_t length = 0;
};

class FastCdc {
 public:
  static constexpr uint64_t kMinSize = 0x8000;
  static constexpr uint64_t kAverageSize = 0x10000;
  static constexpr uint64_t kMaxSize = 0x40000;
  // Masks for an average of 65,536 bytes at normalisation level 1.
  static constexpr uint64_t kMaskSmall = 0x0000d90703537000ULL;
  static constexpr uint64_t kMaskLarge = 0x0000d90f03530000ULL;

  FastCdc() = default;

  // The next cut of `source`: the whole source when it is not longer than the minimum size, never
  // more than the maximum size.
  ChunkCut cut(std::span<const uint8_t> source) const;
};

}  // namespace vesk::storage
