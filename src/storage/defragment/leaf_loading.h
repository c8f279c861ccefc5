// The loading stages of a reassembly: leaves named on the leaf channel are read in parallel under
// the process-wide memory budget and checked to be leaves of the announced size. The fetch stage
// hands each leaf with its offset to a writer in completion order; the streaming stage delivers the
// contents to the caller's stream in content order. Each stage is one task with per-leaf tasks.
#pragma once

#include "base/runtime/channel.h"
#include "storage/defragment/defragment_source.h"
#include "storage/defragment/leaf_emission.h"

namespace vesk::storage {

// One piece for the writer: a leaf's content and where it goes.
struct LeafContent {
  uint64_t offset = 0;
  SharedBytes content;
};

inline constexpr size_t kStreamLoadQueue = 0x40000;
// The most leaves the fetch stage of one file reads ahead of its writer: those being read plus those
// waiting for room in the writer's channel. The process-wide memory budget alone would let one file
// hold a gigabyte of leaves whenever its writer falls behind.
inline constexpr size_t kFetchWindow = 128;

// Reads every leaf and sends it to `pieces`, at most `kFetchWindow` at once, each leaf holding its
// memory permits until `pieces` has taken it; stops taking leaves after the first failure, which it
// returns once the reads already started have finished.
Task<StorageResult<void>> fetch_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                       base::Sender<LeafContent> pieces);

// Reads the leaves ahead and sends their contents to `stream` in leaf order.
Task<StorageResult<void>> stream_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                        base::Sender<SharedBytes> stream);

}  // namespace vesk::storage
