// A stretch of content that the parallel chunkers cut in: the bytes at content offsets
// [base, base + bytes.size()) of content `length` bytes long, addressed by content offset, so that
// one segment can be chunked from a buffer of its own exactly as from the whole content. A plain
// value; it does not own the bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "storage/chunk/fastcdc.h"

namespace vesk::storage {

struct ContentView {
  std::span<const uint8_t> bytes;
  uint64_t base = 0;
  uint64_t length = 0;

  // All of the content.
  static ContentView whole(std::span<const uint8_t> content) { return {content, 0, content.size()}; }

  uint64_t end() const { return base + bytes.size(); }
  uint8_t at(uint64_t position) const { return bytes[position - base]; }

  // One past the last byte that the cut of a chunk starting at `start` reads.
  uint64_t cut_reach(uint64_t start) const { return start + std::min(FastCdc::kMaxSize, length - start); }

  // The bytes that the cut of a chunk starting at `start` reads. A view that does not hold them is
  // a fault of the caller, refused rather than read past.
  std::span<const uint8_t> cut_source(uint64_t start) const {
    if (start < base || start > length || cut_reach(start) > end()) {
      throw std::out_of_range("chunk cut outside the content view");
    }
    return bytes.subspan(start - base, cut_reach(start) - start);
  }

  // The end of the chunk starting at `start`.
  uint64_t next_cut(uint64_t start) const { return start + FastCdc().cut(cut_source(start)).length; }
};

}  // namespace vesk::storage
