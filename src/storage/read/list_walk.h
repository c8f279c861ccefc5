// In-order reading of the leaves of a fragment tree: every leaf that overlaps a content window is
// read (with healing) and handed to a sink with its content offset. Lists are checked as they are
// read: offsets in order and inside their window, leaves no longer than their range, at most ten
// list levels. One walk runs on one task; many walks may run at once.
#pragma once

#include <functional>

#include "storage/read/read_fragment_healing.h"

namespace vesk::storage {

struct LeafPiece {
  uint64_t offset = 0;   // content offset of the first byte of `bytes`
  SharedBytes bytes;     // the part of the leaf inside the window
};

using LeafSink = std::function<Task<StorageResult<void>>(LeafPiece)>;

struct ListWalk {
  StoreOptions options;
  StoreHandle store;
  PartitionId partition{};
  RemoteSource remote;
  base::Id16 id{};
};

inline constexpr int kMaxListDepth = 10;

// Walks the list fragment `list` (whose header is `header`) over the window [start, end).
Task<StorageResult<void>> walk_list_range(const ListWalk& walk, Fragment header, SharedBytes list, uint64_t start,
                                          uint64_t end, const LeafSink& sink);

}  // namespace vesk::storage
