/*
 * Checks the chunker's cuts against a plain byte-by-byte loop and then tests what follows from
 * cutting by content: size limits, the average length and boundaries that survive an edit. Content
 * comes from seeded generators, so a failure repeats with the same bytes. Chunks are cut in a
 * chain, each from the end of the one before, with the whole remainder passed in, so one wrong
 * length would move the starts of the cuts after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "storage/chunk/fastcdc.h"
#include "storage/chunk/gear_table.h"

namespace vesk::storage {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// The published 2020 cut, one byte at a time: the rolling hash shifts by one and adds the gear value
// of each byte from the minimum size on; positions are visited in pairs, so a trailing odd byte of a
// region is never tested, and the cut length is the position of the byte that matched.
uint64_t reference_cut(const std::vector<uint8_t>& src, size_t start, size_t len) {
  const uint64_t min = 0x8000, avg = 0x10000, max = 0x40000;
  if (len <= min) return len;
  uint64_t limit = std::min<uint64_t>(len, max);
  uint64_t normal = std::min<uint64_t>(avg, limit);
  // Rounding down drops the odd last position. With 0x10001 bytes both ends are 0x10000, so the
  // byte at 0x10000 is never tested; with 0x8001 the loop does not run at all and the whole rest
  // is one chunk.
  uint64_t small_end = normal / 2 * 2;
  uint64_t large_end = limit / 2 * 2;
  uint64_t hash = 0;
  for (uint64_t i = min; i < large_end; ++i) {
    hash = (hash << 1) + kGear[src[start + i]];
    uint64_t mask = i < small_end ? FastCdc::kMaskSmall : FastCdc::kMaskLarge;
    if ((hash & mask) == 0) return i;
  }
  // No position matched: the chunk takes all that is left, or the maximum if more is left.
  return limit;
}

// The loop ends only because a cut of a non-empty rest is never empty.
std::vector<uint64_t> chunk_lengths(const FastCdc& cdc, const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> lengths;
  for (size_t offset = 0; offset < bytes.size();) {
    uint64_t n = cdc.cut(std::span(bytes).subspan(offset)).length;
    lengths.push_back(n);
    offset += n;
  }
  return lengths;
}

TEST(FastCdc, CutsWhereTheReferenceLoopCuts) {
  FastCdc cdc;
  struct Case {
    size_t size;
    uint32_t seed;
  };
  // Around the minimum, the average (odd and even), the maximum and far beyond it.
  const Case cases[] = {{1, 1},        {0x8000, 2},     {0x8001, 3},     {0x8002, 4},
                        {0xFFFF, 5},   {0x10001, 6},    {0x3FFFF, 7},    {0x40000, 8},
                        {0x40001, 9},  {3 << 20, 10},   {(5 << 20) + 7, 11}};
  for (const Case& c : cases) {
    auto bytes = random_bytes(c.size, c.seed);
    size_t offset = 0;
    while (offset < bytes.size()) {
      size_t rest = bytes.size() - offset;
      ChunkCut cut = cdc.cut(std::span(bytes).subspan(offset));
      ASSERT_EQ(cut.length, reference_cut(bytes, offset, rest)) << "size " << c.size << " offset " << offset;
      // A zero length has to stop the test here, or the offset would never advance.
      ASSERT_GT(cut.length, 0u);
      ASSERT_LE(cut.length, FastCdc::kMaxSize);
      // Only the last chunk may be shorter than the minimum, when no more than that is left.
      if (rest > FastCdc::kMinSize) {
        ASSERT_GE(cut.length, FastCdc::kMinSize);
      }
      offset += cut.length;
    }
  }
}

TEST(FastCdc, UniformContentIsCutAtTheMaximum) {
  FastCdc cdc;
  for (uint8_t value : {uint8_t{0}, uint8_t{0x5A}, uint8_t{0xFF}}) {
    // If no position matches, 0x90000 bytes split into 0x40000, 0x40000 and a last chunk of
    // 0x10000.
    std::vector<uint8_t> bytes(0x90000, value);
    std::vector<uint64_t> lengths = chunk_lengths(cdc, bytes);
    std::vector<uint64_t> reference;
    for (size_t offset = 0; offset < bytes.size(); offset += reference.back()) {
      reference.push_back(reference_cut(bytes, offset, bytes.size() - offset));
    }
    EXPECT_EQ(lengths, reference) << int(value);
  }
}

TEST(FastCdc, ShortSourcesAreOneChunkWithHashZero) {
  FastCdc cdc;
  auto bytes = random_bytes(0x8000, 42);
  // The minimum itself still counts as short. An empty source gives length 0, so a caller that
  // loops has to stop at the end by itself.
  for (size_t n : {size_t{0}, size_t{1}, size_t{0x7FFF}, size_t{0x8000}}) {
    ChunkCut cut = cdc.cut(std::span(bytes).first(n));
    EXPECT_EQ(cut.length, n);
    EXPECT_EQ(cut.hash, 0u);
  }
}

TEST(FastCdc, AverageChunkIsNearTheTarget) {
  FastCdc cdc;
  auto bytes = random_bytes(16 << 20, 7);
  auto lengths = chunk_lengths(cdc, bytes);
  double average = double(bytes.size()) / double(lengths.size());
  // For 16 MiB these bounds accept 171 to 341 chunks, where exactly 0x10000 bytes each would give
  // 256.
  EXPECT_GT(average, 0x10000 * 0.75);
  EXPECT_LT(average, 0x10000 * 1.5);
}

// A cut depends only on the bytes from its chunk's start onward. Once a chunk of the edited
// content starts at the same byte as one of the original, all later boundaries therefore agree.
TEST(FastCdc, BoundariesSurviveAnInsertion) {
  FastCdc cdc;
  auto original = random_bytes(8 << 20, 99);
  struct Case {
    size_t at;
    size_t inserted;
  };
  const Case cases[] = {{0, 1}, {1 << 20, 17}, {4 << 20, 4096}, {(8 << 20) - 5, 3}};
  auto boundaries = [&](const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> ends;
    uint64_t end = 0;
    for (uint64_t n : chunk_lengths(cdc, bytes)) ends.push_back(end += n);
    return ends;
  };
  const std::vector<uint64_t> before = boundaries(original);
  for (const Case& c : cases) {
    auto edited = original;
    auto noise = random_bytes(c.inserted, static_cast<uint32_t>(c.at));
    edited.insert(edited.begin() + static_cast<long>(c.at), noise.begin(), noise.end());
    std::set<uint64_t> after;
    for (uint64_t end : boundaries(edited)) after.insert(end);
    size_t kept = 0;
    for (uint64_t end : before) {
      // An end at the insertion point itself stays, since its chunk holds only bytes before it.
      // With 17 bytes inserted at 1048576, an end at 1048676 is looked for at 1048693.
      uint64_t shifted = end > c.at ? end + c.inserted : end;
      kept += after.count(shifted);
    }
    // Only the chunks around the edit may change; every other boundary stays (shifted).
    EXPECT_GE(kept + 3, before.size()) << "insert at " << c.at;
  }
}

}  // namespace
}  // namespace vesk::storage
