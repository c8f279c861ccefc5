// Chunk boundaries of a whole buffer found in parallel by speculation, with exactly the cuts of
// FastCdc::cut. Every cut depends only on where its chunk starts, so each segment is chunked on its
// own as if a chunk started at its first byte (`chain_segment`, one call per segment on any
// thread): once the true sequence of chunks meets a cut of that chain, the rest of the chain is the
// true sequence. `resolve_chained_ends` walks the chunks in order, cutting by FastCdc::cut itself
// until it meets the chain. A chain costs what sequential chunking costs (the first bytes of each
// chunk are skipped); a segment whose trial chains do not meet (uniform or periodic content) has
// its cut candidates listed instead. Values are plain data; functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/chunk/cut_candidates.h"

namespace vesk::storage {

struct SegmentCuts {
  uint64_t begin = 0;
  uint64_t end = 0;
  // Chunk starts from `begin` on, each the cut of the one before; the last one is the first whose
  // chunk needs bytes beyond `end` (or the content's end). Empty when `candidates` are listed.
  std::vector<uint64_t> chain;
  std::optional<CutCandidates> candidates;
};

// Reads only the bytes [begin, end) of `content`.
SegmentCuts chain_segment(std::span<const uint8_t> content, uint64_t begin, uint64_t end);

// Appends the ends of the chunks from `start` whose cut depends only on bytes before
// `available_end` (the segments before it are chained), and returns where the next chunk starts.
// `segments` cover [0, content.size()) in order without gaps.
uint64_t resolve_chained_ends(std::span<const uint8_t> content, std::span<const SegmentCuts> segments, uint64_t start,
                              uint64_t available_end, std::vector<uint64_t>& ends);

}  // namespace vesk::storage
