// Chunk boundaries found from cut candidates listed in parallel, with exactly the cuts of
// FastCdc::cut. The 64-bit gear hash at a byte depends only on the 64 bytes ending there, so away
// from a chunk's first bytes the positions where it passes either mask can be listed for separate
// segments at once (`find_cut_candidates`, one call per segment on any thread); `candidate_chunk_end`
// then cuts a chunk, testing the first bytes of its scan itself and looking the rest up in the
// lists. A segment with too many candidates to list (low-entropy runs) is marked dense and its
// chunks are cut by FastCdc::cut. The speculative chains of cut_chain.h fall back to these lists.
// Values are plain data; functions are pure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/chunk/content_view.h"

namespace vesk::storage {

struct CutCandidates {
  uint64_t begin = 0;
  uint64_t end = 0;
  // Ascending absolute positions in [begin, end) where the hash passes the small or the large mask.
  std::vector<uint64_t> small;
  std::vector<uint64_t> large;
  bool dense = false;
};

// Segment length the engine chains or lists candidates for in one job: with one largest chunk past
// it, a segment's bytes fill two whole huge pages.
inline constexpr uint64_t kCutSegmentBytes = (uint64_t{4} << 20) - FastCdc::kMaxSize;

// Reads the bytes [begin - 64, end) of `content` (from its start when `begin` is nearer to it).
CutCandidates find_cut_candidates(const ContentView& content, uint64_t begin, uint64_t end);

// The end of the chunk of `content` starting at `start`, from the candidates of `segments`, which
// cover at least the bytes that chunk's cut reads from kMinSize on.
uint64_t candidate_chunk_end(const ContentView& content, std::span<const CutCandidates> segments, uint64_t start);

// Most chunks `length` bytes of content can be cut into.
inline uint64_t max_chunk_count(uint64_t length) { return length / FastCdc::kMinSize + 1; }

}  // namespace vesk::storage
