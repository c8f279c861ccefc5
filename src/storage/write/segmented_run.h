// Content larger than one chunking segment, cut into its content-defined chunks with only a bounded
// number of segments in memory at once, whatever the content's size. Segments are read (when the
// content is not in memory) and chained on the compute pool; a segment the page cache holds is read
// by its chaining job itself, so that its bytes are cut from the cache of the core that copied them.
// The chains are resolved in content order as they complete, and each segment's chunks are handed
// to the run's consumer (which stores them) as soon as they are known, while later segments are
// still cut. The jobs start one another as the window moves, so that the pool is fed without a hop
// through the awaiting task for every segment. The cuts are exactly those of the sequential chunker.
// Safe from any task.
#pragma once

#include <expected>
#include <functional>
#include <system_error>
#include <vector>

#include "storage/concurrency/async.h"
#include "storage/fragment/address.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/write/content_reader.h"

namespace vesk::storage {

struct SegmentedContent {
  // All of the content when it is in memory; otherwise empty, and `reader` gives its ranges.
  SharedBytes bytes;
  ContentReader reader;

  uint64_t length() const { return reader ? reader.length : bytes.size(); }
};

// The chunk ends and the fragment list of one run. The resolution adds ends in order; each chunk's
// list entry is then written once, by the resolution or by a consumer, from any thread.
class ChunkList {
 public:
  explicit ChunkList(size_t most_chunks);
  uint64_t offset_of(size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
  uint64_t end_of(size_t index) const { return ends_[index]; }
  void set_end(size_t index, uint64_t end) { ends_[index] = end; }
  void record(size_t index, const Address& address);
  // The entries of the first `count` chunks.
  ByteBuffer take_list(size_t count);

 private:
  // Each end is set by the resolution before anything reads it; left uncleared, so that only the
  // pages the ends reach are ever faulted in.
  std::unique_ptr<uint64_t[]> ends_;
  ByteBuffer list_;
};

// The chunks [first, last) of the content, resolved in one segment, whose bytes lie in `bytes` from
// content offset `base` on. Those from `addressed` on have their list entries already.
struct ResolvedChunks {
  SharedBytes bytes;
  uint64_t base = 0;
  size_t first = 0;
  size_t addressed = 0;
  size_t last = 0;

  SharedBytes chunk(const ChunkList& list, size_t index) const {
    const uint64_t offset = list.offset_of(index);
    return bytes.slice(offset - base, list.end_of(index) - offset);
  }
};

struct SegmentedRun {
  SegmentedContent content;
  // Given each segment's chunks, in content order; keeps its own errors. Every list entry it does
  // not find written it must write. Hash-only runs leave it empty: the run then addresses every
  // chunk itself, a chain's chunks in the job that cut them while their bytes are in the cache.
  std::function<Task<void>(std::shared_ptr<ChunkList>, ResolvedChunks)> consume;
};

enum class SegmentedRunFailure {
  kReadFailed,  // the reader failed; its error is the reader's to keep
  kJobLost,     // a compute job or a task ended abnormally
};

// The fragment list's entries in content order, once every consumer has finished.
Task<std::expected<ByteBuffer, SegmentedRunFailure>> run_segmented(SegmentedRun run);

}  // namespace vesk::storage
