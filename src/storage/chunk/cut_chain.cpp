#include "storage/chunk/cut_chain.h"

#include <algorithm>

namespace vesk::storage {
namespace {

// Where the trial chain of a segment starts, after the segment's first byte.
constexpr uint64_t kTrialOffset = 4099;
// Trial chains that have not met this far into a segment are taken as never meeting there.
constexpr uint64_t kMeetLimit = uint64_t{1} << 20;
// Bytes before a position that its gear hash depends on.
constexpr uint64_t kCutChainWindow = 64;

// Advances the segment's chain and a trial chain, whichever is behind, until they meet (true), or
// until both have passed the meeting limit (false). A chain that can go no further in the segment
// counts as met: the resolver cuts what the chain does not reach.
bool trial_chains_meet(const ContentView& content, SegmentCuts& cuts) {
  auto cuttable = [&](uint64_t start) { return start < content.length && content.cut_reach(start) <= cuts.end; };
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
    behind = content.next_cut(behind);
  }
}

}  // namespace

SegmentCuts chain_segment(const ContentView& content, uint64_t begin, uint64_t end) {
  SegmentCuts cuts{begin, end, {begin}, std::nullopt};
  if (!trial_chains_meet(content, cuts)) {
    // Only chunks that start in the segment use its candidates, and none looks below its first
    // kMinSize bytes: the listing starts past the bytes whose hash depends on the segment before.
    cuts.chain.clear();
    cuts.candidates = find_cut_candidates(content, std::min(begin + kCutChainWindow, end), end);
    return cuts;
  }
  for (uint64_t last = cuts.chain.back(); last < content.length && content.cut_reach(last) <= end;
       last = cuts.chain.back()) {
    cuts.chain.push_back(content.next_cut(last));
  }
  return cuts;
}

SegmentResolution resolve_segment(const ContentView& content, const SegmentCuts& cuts, uint64_t start, uint64_t stop,
                                  std::vector<uint64_t>& ends) {
  SegmentResolution resolution{start, 0, std::nullopt};
  uint64_t& next = resolution.next;
  while (next < stop && next < content.length) {
    if (!cuts.candidates) {
      auto met = std::lower_bound(cuts.chain.begin(), cuts.chain.end(), next);
      if (met != cuts.chain.end() && *met == next && met + 1 != cuts.chain.end()) {
        resolution.chain_from = static_cast<size_t>(met - cuts.chain.begin());
        ends.insert(ends.end(), met + 1, cuts.chain.end());
        next = cuts.chain.back();
        break;
      }
    }
    next = cuts.candidates ? candidate_chunk_end(content, std::span(&*cuts.candidates, 1), next)
                           : content.next_cut(next);
    ends.push_back(next);
    ++resolution.cut_count;
  }
  return resolution;
}

}  // namespace vesk::storage
