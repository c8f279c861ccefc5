// Chunk boundaries of content found in parallel by speculation, with exactly the cuts of
// FastCdc::cut. Every cut depends only on where its chunk starts, so each segment is chunked on its
// own as if a chunk started at its first byte (`chain_segment`, one call per segment on any
// thread): once the true sequence of chunks meets a cut of that chain, the rest of the chain is the
// true sequence. `resolve_segment` walks the chunks of one segment after another in order, cutting
// by FastCdc::cut itself until it meets the segment's chain. A chain costs what sequential chunking
// costs (the first bytes of each chunk are skipped); a segment whose trial chains do not meet
// (uniform or periodic content) has its cut candidates listed instead. Values are plain data;
// functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/chunk/content_view.h"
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

// The cuts of the segment starting at `begin`, reading only the bytes [begin, end) of `content`.
// A segment that is resolved on its own, from a view of its own, is chained with `end` one largest
// chunk past the segment (or the content's end): its chain then also holds the cut of the chunk
// that crosses the segment's end, and its candidates every cut a chunk starting in it needs.
SegmentCuts chain_segment(const ContentView& content, uint64_t begin, uint64_t end);

// How the chunks of one segment were resolved: `cut_count` chunks cut one by one from the true
// start, then (when the sequence met the chain) the chain's chunks from index `chain_from` on,
// chain chunk j being [chain[j], chain[j + 1]).
struct SegmentResolution {
  uint64_t next = 0;
  size_t cut_count = 0;
  std::optional<size_t> chain_from;
};

// Appends the ends of the chunks from the true chunk start `start` on, at least those starting
// before `stop` (the chunks taken from the chain may go on past it), and returns where the next
// chunk starts. `cuts` come from chain_segment over [begin, end) of `content` with `begin` <=
// `start` and `end` at least one largest chunk past `stop` (or the content's end).
SegmentResolution resolve_segment(const ContentView& content, const SegmentCuts& cuts, uint64_t start, uint64_t stop,
                                  std::vector<uint64_t>& ends);

}  // namespace vesk::storage
