// The loading stages of a reassembly: leaves named on the leaf channel are read in parallel under
// the process-wide memory budget and checked to be leaves of the announced size. The fetch stage reads
// runs of consecutive leaves together (one load from the local store, one compute job that decodes and
// checks them) and hands each run to a writer in completion order; the streaming stage delivers the
// contents to the caller's stream in content order. Each stage is one task with per-run or per-leaf
// tasks.
#pragma once

#include <vector>

#include "base/runtime/channel.h"
#include "storage/defragment/defragment_source.h"
#include "storage/defragment/leaf_emission.h"

namespace vesk::storage {

// One piece for the writer: the contents of consecutive leaves, the first at `offset`.
struct LeafRun {
  uint64_t offset = 0;
  std::vector<SharedBytes> contents;
};

inline constexpr size_t kStreamLoadQueue = 0x40000;
// The fetch stage's runs: consecutive leaves up to this many bytes and leaves, as the leaf channel
// holds them when the run starts. A run of the local store's leaves costs three hops between the pools
// where a leaf alone cost two or three.
inline constexpr uint64_t kLeafRunBytes = uint64_t{2} << 20;
inline constexpr size_t kLeafRunLeaves = 64;
// The most runs the fetch stage of one file reads ahead of its writer: those being read plus those
// waiting for room in the writer's channel. The process-wide memory budget alone would let one file
// hold a gigabyte of leaves whenever its writer falls behind.
inline constexpr size_t kFetchWindow = 8;

// Reads every leaf and sends the runs to `pieces`, at most `kFetchWindow` runs at once, each run holding
// its memory permits until `pieces` has taken it. A leaf the local store cannot give whole and sound
// (absent, damaged, still being written) is read on its own, with healing. Stops taking leaves after
// the first failure, which it returns once the reads already started have finished.
Task<StorageResult<void>> fetch_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                       base::Sender<LeafRun> pieces);

// Reads the leaves ahead and sends their contents to `stream` in leaf order.
Task<StorageResult<void>> stream_leaves(DefragmentSource source, base::Receiver<LeafChunk> leaves,
                                        base::Sender<SharedBytes> stream);

}  // namespace vesk::storage
