// Storing content larger than one fragment: it is cut into content-defined (or fixed-size) chunks,
// whose boundaries are found on the compute pool (segments of large content in parallel), every
// chunk is stored as a fragment by a bounded set of store lanes, and a fragment list of all chunks
// in content order is stored last. In hash-only mode the chunks are addressed in batches on the
// compute pool as soon as their cuts are known, and nothing is stored; a hash-only run may load its
// content segment by segment into a reused buffer while it cuts and hashes. Runs may be started
// from any task.
#pragma once

#include <array>
#include <functional>
#include <system_error>

#include "storage/chunk/fastcdc.h"
#include "storage/write/store_fragment.h"

namespace vesk::storage {

// The compute-pool job that finds where the chunk starting at `start` ends: the cut's hash and the
// absolute end offset.
struct ChunkBoundary {
  uint64_t hash = 0;
  uint64_t end = 0;
};
ChunkBoundary find_chunk_boundary_job(const FastCdc& chunker, const SharedBytes& content, uint64_t start,
                                      uint64_t remaining);

// Reads `length` bytes of content that is still being loaded, from `content_offset` on, into the
// run's buffer at `buffer_offset`, for a hash-only run that works on each segment as soon as it is
// in memory; an error stops the run.
using SegmentLoader =
    std::function<Task<std::error_code>(uint64_t content_offset, uint64_t buffer_offset, uint64_t length)>;

// Buffer a hash-only run that loads its content should be given: content larger than it is cut and
// hashed window by window through the two halves of the buffer in turn.
inline constexpr uint64_t kHashBufferBytes = uint64_t{128} << 20;

struct ContentToStore {
  StoreHandle store;
  PartitionId partition{};
  base::Id16 id{};
  SharedBytes content;
  RemoteSource remote;
  TrackerHandle tracker;
  FragmentWriteOptions options;
  bool hash_only = false;
  // Set only for hash-only runs with content-defined chunks, over content larger than one segment
  // and of `load_size` bytes: `content` is then the buffer the loader fills, of all the content or
  // of two windows of it (each more than two maximal chunks), and no byte of it is read before the
  // loader has completed the segment holding it.
  SegmentLoader load_segment;
  uint64_t load_size = 0;
};

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input);

}  // namespace vesk::storage
