// The defragment job: reassembles a byte range of stored content into a buffer the caller owns by
// walking the content's fragment tree top-down, one task per list node and per leaf, each writing
// only its own slice of the target, whose owner every task holds. Safe from any number of tasks.
#pragma once

#include <cstdint>

#include "storage/defragment/defragment_source.h"
#include "storage/defragment/output_span.h"

namespace vesk::storage {

// How many list levels below the node a caller starts with a job may reach.
inline constexpr uint64_t kMaxDefragmentDepth = 16;

struct DefragmentJob {
  DefragmentSource source;  // its id is not used: every node takes the id of `address`
  AddressWithId address;    // the node; children share its id
  uint64_t start = 0;       // the range wanted, relative to the start of the node's content
  uint64_t end = 0;
  OutputSpan target;          // at least end − start bytes; the range goes to its front
  uint64_t depth = 0;         // 0 for the job a caller starts
};

// Reads the node (locally, else from the server, with healing) and fills the target: a leaf by
// copying, a list by one child job per child that overlaps the range. The first failure of any
// node is the result; bytes already copied by finished children stay in the target.
Task<StorageResult<void>> defragment_job(DefragmentJob job);

}  // namespace vesk::storage
