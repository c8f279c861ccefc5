#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "storage/chunk/cut_chain.h"
#include "storage/chunk/fastcdc.h"
#include "storage/chunk/sequential_cuts.h"

namespace vesk::storage {
namespace {

std::vector<SegmentCuts> chain_all(const std::vector<uint8_t>& bytes, uint64_t segment) {
  std::vector<SegmentCuts> segments;
  for (uint64_t begin = 0; begin < bytes.size(); begin += segment) {
    segments.push_back(chain_segment(bytes, begin, std::min<uint64_t>(bytes.size(), begin + segment)));
  }
  return segments;
}

std::vector<uint64_t> chained_ends(const std::vector<uint8_t>& bytes, uint64_t segment) {
  std::vector<uint64_t> ends;
  resolve_chained_ends(bytes, chain_all(bytes, segment), 0, bytes.size(), ends);
  return ends;
}

// Random bytes, with runs of one byte value, or with a stretch whose gear hash passes the masks at a
// fixed period (chains started at different offsets may then never meet).
std::vector<uint8_t> content(size_t size, uint32_t seed, int kind) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(rng());
  if (kind == 1) {
    for (size_t i = size / 3; i < size / 3 * 2; ++i) bytes[i] = 0x41;
  } else if (kind == 2) {
    std::vector<uint8_t> period(bytes.begin(), bytes.begin() + 20011);
    for (size_t i = size / 4; i < size; ++i) bytes[i] = period[i % period.size()];
  }
  return bytes;
}

// Chaining gives exactly the sequential cuts whatever the segment length and content: segments
// shorter than one chunk, segment borders inside chunks, uniform runs and periodic content whose
// chains do not meet (listed by candidates instead).
TEST(CutChain, ChainedCutsEqualSequentialCuts) {
  struct Case {
    size_t size;
    uint64_t segment;
    int kind;
  };
  const Case cases[] = {{1, 4096, 0},          {0x8001, 100, 0},           {0x40001, 65536, 0},
                        {3 << 20, 4097, 0},    {(5 << 20) + 7, 1 << 20, 0}, {9 << 20, kCutSegmentBytes, 0},
                        {6 << 20, 1 << 20, 1}, {9 << 20, kCutSegmentBytes, 1}, {7 << 20, 3 << 20, 2},
                        {9 << 20, kCutSegmentBytes, 2}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    auto bytes = content(c.size, seed++, c.kind);
    EXPECT_EQ(chained_ends(bytes, c.segment), sequential_ends(bytes)) << "size " << c.size << " segment " << c.segment;
  }
}

TEST(CutChain, UniformContentIsListedAndCutAtTheMaximum) {
  std::vector<uint8_t> bytes(9 << 20, 0);
  auto segments = chain_all(bytes, kCutSegmentBytes);
  EXPECT_TRUE(segments.front().candidates.has_value());
  EXPECT_EQ(chained_ends(bytes, kCutSegmentBytes), sequential_ends(bytes));
}

// Resolving while only a prefix of the segments is chained yields only cuts that depend on that
// prefix, and going on from where it stopped gives the same cuts as one pass.
TEST(CutChain, PartialResolutionContinuesWhereItStopped) {
  auto bytes = content(13 << 20, 7, 0);
  auto segments = chain_all(bytes, kCutSegmentBytes);
  const auto expected = sequential_ends(bytes);
  std::vector<uint64_t> ends;
  uint64_t next = 0;
  for (size_t chained = 1; chained <= segments.size(); ++chained) {
    uint64_t available = chained == segments.size() ? bytes.size() : segments[chained].begin;
    next = resolve_chained_ends(bytes, std::span(segments.data(), chained), next, available, ends);
    ASSERT_LE(ends.size(), expected.size());
    EXPECT_TRUE(std::equal(ends.begin(), ends.end(), expected.begin())) << chained;
    EXPECT_LE(ends.empty() ? 0 : ends.back(), available);
  }
  EXPECT_EQ(next, bytes.size());
  EXPECT_EQ(ends, expected);
}

}  // namespace
}  // namespace vesk::storage
