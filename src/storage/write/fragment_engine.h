// Storing content larger than one fragment: it is cut into content-defined (or fixed-size) chunks,
// whose boundaries are found on the compute pool (segments of large content in parallel), every
// chunk is stored as a fragment by a bounded set of store lanes, and a fragment list of all chunks
// in content order is stored last. In hash-only mode the chunks are addressed on the compute pool
// and nothing is stored. A run with content-defined chunks over content of more than one segment
// works segment by segment and holds only a bounded number of segments in memory at once; content
// it reads itself is read segment by segment. Runs may be started from any task.
#pragma once

#include "storage/chunk/fastcdc.h"
#include "storage/write/segmented_run.h"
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

struct ContentToStore {
  StoreHandle store;
  PartitionId partition{};
  base::Id16 id{};
  SharedBytes content;
  RemoteSource remote;
  TrackerHandle tracker;
  FragmentWriteOptions options;
  bool hash_only = false;
  // Content not in memory, read instead of `content`: a run with content-defined chunks over more
  // than one segment reads it segment by segment, other runs read it whole.
  ContentReader reader;
};

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input);

}  // namespace vesk::storage
