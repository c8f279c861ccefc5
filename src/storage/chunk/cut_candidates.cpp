#include "storage/chunk/cut_candidates.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "storage/chunk/fastcdc.h"
#include "storage/chunk/gear_table.h"

namespace vesk::storage {
namespace {

// Bytes that a 64-bit gear hash depends on: older bytes have been shifted out.
constexpr uint64_t kWindow = 64;
constexpr uint64_t kCommonMask = FastCdc::kMaskSmall & FastCdc::kMaskLarge;
// Candidates of one kind a segment lists before it counts as dense (random content has ~128).
constexpr size_t kDenseLimit = 8192;

constexpr size_t kLanes = 4;

// The hash at `position` before its byte is added: warmed up on the window before it, which the
// view must hold unless the content starts less than a window before.
uint64_t warm_hash(const ContentView& content, uint64_t position) {
  const uint64_t from = position >= kWindow ? position - kWindow : 0;
  if (from < content.base) throw std::out_of_range("cut candidates listed without the bytes before them");
  uint64_t hash = 0;
  for (uint64_t p = from; p < position; ++p) hash = (hash << 1) + kGear[content.at(p)];
  return hash;
}

// The candidates each stretch of a scan has found so far; `from` holds offsets in the view's bytes.
struct LaneScan {
  std::array<uint64_t, kLanes> from;
  std::array<uint64_t, kLanes> hash;
  std::array<std::vector<uint64_t>, kLanes> small;
  std::array<std::vector<uint64_t>, kLanes> large;
  bool dense = false;

  void note(size_t lane, uint64_t position) {
    if ((hash[lane] & FastCdc::kMaskSmall) == 0) small[lane].push_back(position);
    if ((hash[lane] & FastCdc::kMaskLarge) == 0) large[lane].push_back(position);
    dense = dense || small[lane].size() > kDenseLimit || large[lane].size() > kDenseLimit;
  }
};

// Adds the bytes of steps [step, stride) to the four lanes' hashes, stopping after the first step at
// which any hash passes the bits both masks share; returns that step, or `stride`. Kept apart so
// that the four chains stay in registers.
[[gnu::noinline]] uint64_t advance_lanes(const uint8_t* bytes, LaneScan& scan, uint64_t step, uint64_t stride) {
  const uint8_t* b0 = bytes + scan.from[0];
  const uint8_t* b1 = bytes + scan.from[1];
  const uint8_t* b2 = bytes + scan.from[2];
  const uint8_t* b3 = bytes + scan.from[3];
  uint64_t h0 = scan.hash[0], h1 = scan.hash[1], h2 = scan.hash[2], h3 = scan.hash[3];
  for (; step < stride; ++step) {
    h0 = (h0 << 1) + kGear[b0[step]];
    h1 = (h1 << 1) + kGear[b1[step]];
    h2 = (h2 << 1) + kGear[b2[step]];
    h3 = (h3 << 1) + kGear[b3[step]];
    if ((((h0 & kCommonMask) == 0) | ((h1 & kCommonMask) == 0) | ((h2 & kCommonMask) == 0) |
         ((h3 & kCommonMask) == 0)) != 0) {
      break;
    }
  }
  scan.hash = {h0, h1, h2, h3};
  return step;
}

using CandidateList = std::vector<uint64_t> CutCandidates::*;

// The index of the segment holding `position`.
size_t segment_of(std::span<const CutCandidates> segments, uint64_t position) {
  auto after = std::upper_bound(segments.begin(), segments.end(), position,
                                [](uint64_t p, const CutCandidates& segment) { return p < segment.begin; });
  return after == segments.begin() ? 0 : static_cast<size_t>(after - segments.begin() - 1);
}

bool touches_dense(std::span<const CutCandidates> segments, uint64_t from, uint64_t to) {
  for (size_t i = segment_of(segments, from); i < segments.size() && segments[i].begin < to; ++i) {
    if (segments[i].dense) return true;
  }
  return false;
}

// The first listed position in [from, to), or `to`.
uint64_t first_candidate(std::span<const CutCandidates> segments, uint64_t from, uint64_t to, CandidateList list) {
  for (size_t i = segment_of(segments, from); i < segments.size() && segments[i].begin < to; ++i) {
    const std::vector<uint64_t>& positions = segments[i].*list;
    auto found = std::lower_bound(positions.begin(), positions.end(), from);
    if (found != positions.end()) return std::min(*found, to);
  }
  return to;
}


}  // namespace

CutCandidates find_cut_candidates(const ContentView& content, uint64_t begin, uint64_t end) {
  if (begin < content.base || end > content.end()) throw std::out_of_range("cut candidates listed outside the view");
  // Four stretches are scanned side by side: their hash chains are independent, so the processor
  // overlaps them. Each stretch warms its hash up on the bytes before it.
  const uint64_t stride = (end - begin) / kLanes;
  LaneScan scan{};
  for (size_t lane = 0; lane < kLanes; ++lane) {
    scan.from[lane] = begin - content.base + lane * stride;
    scan.hash[lane] = warm_hash(content, begin + lane * stride);
  }
  const uint8_t* bytes = content.bytes.data();
  for (uint64_t i = advance_lanes(bytes, scan, 0, stride); i < stride; i = advance_lanes(bytes, scan, i + 1, stride)) {
    for (size_t lane = 0; lane < kLanes; ++lane) scan.note(lane, content.base + scan.from[lane] + i);
    if (scan.dense) return CutCandidates{begin, end, {}, {}, true};
  }
  constexpr size_t kLast = kLanes - 1;
  for (uint64_t p = begin + kLast * stride + stride; p < end; ++p) {
    scan.hash[kLast] = (scan.hash[kLast] << 1) + kGear[content.at(p)];
    scan.note(kLast, p);
  }
  if (scan.dense) return CutCandidates{begin, end, {}, {}, true};
  CutCandidates found{begin, end, {}, {}, false};
  for (size_t lane = 0; lane < kLanes; ++lane) {
    found.small.insert(found.small.end(), scan.small[lane].begin(), scan.small[lane].end());
    found.large.insert(found.large.end(), scan.large[lane].begin(), scan.large[lane].end());
  }
  return found;
}

// The end of the chunk starting at `start`, by the rules of FastCdc::cut.
uint64_t candidate_chunk_end(const ContentView& content, std::span<const CutCandidates> segments, uint64_t start) {
  const std::span<const uint8_t> source = content.cut_source(start);
  const uint64_t rest = content.length - start;
  if (rest <= FastCdc::kMinSize) return content.length;
  const uint64_t limit = std::min(rest, FastCdc::kMaxSize);
  const uint64_t scan_end = limit / 2 * 2;
  const uint64_t small_end = std::min(FastCdc::kAverageSize, scan_end);
  const uint64_t local_end = std::min(FastCdc::kMinSize + kWindow, scan_end);
  uint64_t hash = 0;
  for (uint64_t i = FastCdc::kMinSize; i < local_end; ++i) {
    hash = (hash << 1) + kGear[source[i]];
    if ((hash & (i < small_end ? FastCdc::kMaskSmall : FastCdc::kMaskLarge)) == 0) return start + i;
  }
  if (local_end == scan_end) return start + limit;
  const uint64_t from = start + local_end;
  if (touches_dense(segments, from, start + scan_end)) return start + FastCdc().cut(source).length;
  if (local_end < small_end) {
    uint64_t cut = first_candidate(segments, from, start + small_end, &CutCandidates::small);
    if (cut < start + small_end) return cut;
  }
  uint64_t cut = first_candidate(segments, std::max(from, start + small_end), start + scan_end, &CutCandidates::large);
  return cut < start + scan_end ? cut : start + limit;
}

}  // namespace vesk::storage
