#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/chunk/cut_candidates.h"
#include "storage/chunk/fastcdc.h"
#include "storage/chunk/sequential_cuts.h"

namespace vesk::storage {
namespace {

std::vector<uint64_t> parallel_ends(const std::vector<uint8_t>& bytes, uint64_t segment) {
  std::vector<CutCandidates> segments;
  for (uint64_t begin = 0; begin < bytes.size(); begin += segment) {
    segments.push_back(find_cut_candidates(ContentView::whole(bytes), begin, std::min<uint64_t>(bytes.size(), begin + segment)));
  }
  std::vector<uint64_t> ends;
  for (uint64_t start = 0; start < bytes.size(); ends.push_back(start)) {
    start = candidate_chunk_end(ContentView::whole(bytes), segments, start);
  }
  return ends;
}

// Random bytes with, when asked, runs of one repeated byte (which the gear hash may pass at every
// position, making a segment dense) and stretches of words.
std::vector<uint8_t> mixed_content(size_t size, uint32_t seed, bool runs) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(size);
  const std::string words = "version history branch merge the of and to fragment chunk ";
  for (size_t i = 0; i < size;) {
    size_t span = std::min<size_t>(size - i, 1 + rng() % 300000);
    uint64_t kind = runs ? rng() % 3 : 0;
    uint8_t value = static_cast<uint8_t>(rng());
    for (size_t j = 0; j < span; ++j, ++i) {
      bytes[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? value : static_cast<uint8_t>(words[(i * 7 + rng() % 3) % words.size()]);
    }
  }
  return bytes;
}

// Segments of every length give exactly the sequential cuts: around the minimum, the average and
// the maximum, with segment borders landing inside chunks' first bytes, and with dense segments.
TEST(CutCandidates, ParallelCutsEqualSequentialCuts) {
  struct Case {
    size_t size;
    uint64_t segment;
    bool runs;
  };
  const Case cases[] = {{1, 4096, false},          {0x8000, 4096, false},      {0x8001, 100, false},
                        {0x8041, 7, false},        {0x10001, 4097, false},     {0x40001, 65536, false},
                        {3 << 20, 4097, false},    {3 << 20, 63, false},       {(5 << 20) + 7, 1 << 20, false},
                        {6 << 20, 4097, true},     {6 << 20, 1 << 20, true},   {9 << 20, kCutSegmentBytes, true}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    auto bytes = mixed_content(c.size, seed++, c.runs);
    EXPECT_EQ(parallel_ends(bytes, c.segment), sequential_ends(bytes)) << "size " << c.size << " segment " << c.segment;
  }
}

TEST(CutCandidates, UniformContentIsDenseOrEmptyAndStillCutAtTheMaximum) {
  for (uint8_t value : {uint8_t{0}, uint8_t{0x5A}, uint8_t{0xFF}}) {
    std::vector<uint8_t> bytes(3 << 20, value);
    EXPECT_EQ(parallel_ends(bytes, 1 << 20), sequential_ends(bytes)) << int{value};
  }
}

// Alternating 0x62 0x38 passes the large mask at every other byte: such a stretch is too dense to
// list, and the chunks over it are cut one by one, still exactly as in sequence.
TEST(CutCandidates, DenseStretchesAreCutInSequence) {
  auto bytes = mixed_content(6 << 20, 99, false);
  for (size_t i = (2 << 20) + 12345; i < (3 << 20) + (1 << 19); ++i) bytes[i] = i % 2 == 0 ? 0x62 : 0x38;
  EXPECT_TRUE(find_cut_candidates(ContentView::whole(bytes), 2 << 20, 3 << 20).dense);
  for (uint64_t segment : {uint64_t{1} << 20, uint64_t{4097} * 61, kCutSegmentBytes}) {
    EXPECT_EQ(parallel_ends(bytes, segment), sequential_ends(bytes)) << segment;
  }
}

}  // namespace
}  // namespace vesk::storage
