#include "storage/chunk/cut_chain.h"

#include <algorithm>

#include "storage/chunk/fastcdc.h"

namespace vesk::storage {
namespace {

// Where the trial chain of a segment starts, after the segment's first byte.
constexpr uint64_t kTrialOffset = 4099;
// Trial chains that have not met this far into a segment are taken as never meeting there.
constexpr uint64_t kMeetLimit = uint64_t{1} << 20;
// Bytes before a position that its gear hash depends on.
constexpr uint64_t kWindow = 64;

// One past the last byte that the cut of the chunk starting at `start` reads.
uint64_t cut_reach(uint64_t start, uint64_t length) { return start + std::min(FastCdc::kMaxSize, length - start); }

uint64_t next_cut(std::span<const uint8_t> content, uint64_t start) {
  return start + FastCdc().cut(content.subspan(start)).length;
}

// Advances the segment's chain and a trial chain, whichever is behind, until they meet (true), or
// until both have passed the meeting limit (false). A chain that can go no further in the segment
// counts as met: the resolver cuts what the chain does not reach.
bool trial_chains_meet(std::span<const uint8_t> content, SegmentCuts& cuts) {
  const uint64_t length = content.size();
  auto cuttable = [&](uint64_t start) { return start < length && cut_reach(start, length) <= cuts.end; };
  uint64_t trial = cuts.begin + kTrialOffset;
  for (;;) {
    const uint64_t last = cuts.chain.back();
    if (last == trial) return true;
    if (std::min(last, trial) >= cuts.begin + kMeetLimit) return false;
    uint64_t& behind = last < trial ? cuts.chain.emplace_back(last) : trial;
    if (!cuttable(behind)) {
      if (last < trial) cuts.chain.pop_back();
      return true;
    }
    behind = next_cut(content, behind);
  }
}

size_t segment_index(std::span<const SegmentCuts> segments, uint64_t position) {
  auto after = std::upper_bound(segments.begin(), segments.end(), position,
                                [](uint64_t p, const SegmentCuts& segment) { return p < segment.begin; });
  return after == segments.begin() ? 0 : static_cast<size_t>(after - segments.begin() - 1);
}

}  // namespace

SegmentCuts chain_segment(std::span<const uint8_t> content, uint64_t begin, uint64_t end) {
  SegmentCuts cuts{begin, end, {begin}, std::nullopt};
  if (!trial_chains_meet(content, cuts)) {
    // Only chunks that start in the segment use its candidates, and none looks below its first
    // kMinSize bytes: the listing starts past the bytes whose hash depends on the segment before.
    cuts.chain.clear();
    cuts.candidates = find_cut_candidates(content, std::min(begin + kWindow, end), end);
    return cuts;
  }
  const uint64_t length = content.size();
  for (uint64_t last = cuts.chain.back(); last < length && cut_reach(last, length) <= end; last = cuts.chain.back()) {
    cuts.chain.push_back(next_cut(content, last));
  }
  return cuts;
}

uint64_t resolve_chained_ends(std::span<const uint8_t> content, std::span<const SegmentCuts> segments, uint64_t start,
                              uint64_t available_end, std::vector<uint64_t>& ends) {
  const uint64_t length = content.size();
  size_t index = segment_index(segments, start);
  while (start < length && cut_reach(start, length) <= available_end) {
    while (start >= segments[index].end) ++index;
    const SegmentCuts& segment = segments[index];
    if (cut_reach(start, length) <= segment.end) {
      if (segment.candidates) {
        start = candidate_chunk_end(content, std::span(&*segment.candidates, 1), start);
        ends.push_back(start);
        continue;
      }
      auto met = std::lower_bound(segment.chain.begin(), segment.chain.end(), start);
      if (met != segment.chain.end() && *met == start && met + 1 != segment.chain.end()) {
        ends.insert(ends.end(), met + 1, segment.chain.end());
        start = segment.chain.back();
        continue;
      }
    }
    start = next_cut(content, start);
    ends.push_back(start);
  }
  return start;
}

}  // namespace vesk::storage
