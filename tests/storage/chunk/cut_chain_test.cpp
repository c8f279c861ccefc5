#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "storage/chunk/cut_chain.h"
#include "storage/chunk/fastcdc.h"
#include "storage/chunk/sequential_cuts.h"

namespace vesk::storage {
namespace {

// A segment's chain reaches one largest chunk past it (or to the content's end).
uint64_t chain_end(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t segment) {
  return std::min<uint64_t>(bytes.size(), begin + segment + FastCdc::kMaxSize);
}

std::vector<SegmentCuts> chain_all(const std::vector<uint8_t>& bytes, uint64_t segment) {
  std::vector<SegmentCuts> segments;
  for (uint64_t begin = 0; begin < bytes.size(); begin += segment) {
    segments.push_back(chain_segment(ContentView::whole(bytes), begin, chain_end(bytes, begin, segment)));
  }
  return segments;
}

struct Resolved {
  std::vector<uint64_t> ends;
  size_t chain_chunks = 0;  // chunks taken from the chains rather than cut one by one
};

// Chains every segment and resolves them in order, each from a view of the whole content or, with
// `own_views`, from a copy of only the bytes its chain may read.
Resolved resolve_all(const std::vector<uint8_t>& bytes, uint64_t segment, bool own_views) {
  Resolved resolved;
  uint64_t next = 0;
  for (uint64_t begin = 0; begin < bytes.size(); begin += segment) {
    const uint64_t end = chain_end(bytes, begin, segment);
    const std::vector<uint8_t> own = own_views ? std::vector<uint8_t>(bytes.begin() + static_cast<long>(begin),
                                                                      bytes.begin() + static_cast<long>(end))
                                               : std::vector<uint8_t>();
    const ContentView view = own_views ? ContentView{own, begin, bytes.size()} : ContentView::whole(bytes);
    const SegmentCuts cuts = chain_segment(view, begin, end);
    const size_t before = resolved.ends.size();
    const SegmentResolution resolution = resolve_segment(view, cuts, next, begin + segment, resolved.ends);
    const size_t taken = resolution.chain_from ? cuts.chain.size() - 1 - *resolution.chain_from : 0;
    EXPECT_EQ(resolved.ends.size() - before, resolution.cut_count + taken);
    resolved.chain_chunks += taken;
    next = resolution.next;
  }
  EXPECT_EQ(next, bytes.size());
  return resolved;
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
    EXPECT_EQ(resolve_all(bytes, c.segment, false).ends, sequential_ends(bytes))
        << "size " << c.size << " segment " << c.segment;
  }
}

TEST(CutChain, UniformContentIsListedAndCutAtTheMaximum) {
  std::vector<uint8_t> bytes(9 << 20, 0);
  auto segments = chain_all(bytes, kCutSegmentBytes);
  EXPECT_TRUE(segments.front().candidates.has_value());
  EXPECT_EQ(resolve_all(bytes, kCutSegmentBytes, false).ends, sequential_ends(bytes));
}

// Each segment chained and resolved from a copy of only its own bytes (and one largest chunk past
// it) gives the same cuts as one pass: nothing reads outside a segment's view. A view missing the
// bytes a cut needs is refused rather than read past.
TEST(CutChain, SegmentsResolvedFromViewsOfTheirOwnCutLikeOnePass) {
  for (int kind : {0, 1, 2}) {
    auto bytes = content(13 << 20, 7, kind);
    const Resolved resolved = resolve_all(bytes, 3 << 20, true);
    EXPECT_EQ(resolved.ends, sequential_ends(bytes)) << kind;
    if (kind == 0) {
      EXPECT_GT(resolved.chain_chunks, resolved.ends.size() * 9 / 10) << "random content is cut mostly by the chains";
    }
  }
  auto bytes = content(1 << 20, 3, 0);
  const ContentView short_view{std::span(bytes).first(FastCdc::kMaxSize), 0, bytes.size()};
  EXPECT_THROW(short_view.next_cut(1), std::out_of_range);
  EXPECT_THROW(chain_segment(short_view, 0, bytes.size()), std::out_of_range);
}

}  // namespace
}  // namespace vesk::storage
