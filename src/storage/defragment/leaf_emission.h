// Leaf emission: a validated list of leaf entries becomes leaf descriptors on the leaf channel, one
// per entry, in entry order. Runs inside the tree walk task; only the sender is shared.
#pragma once

#include <array>
#include <cstdint>

#include "base/runtime/channel.h"
#include "storage/concurrency/async.h"
#include "storage/defragment/list_window.h"

namespace vesk::storage {

// One leaf to load: its address (with the root's id), where its content goes, and how long it is.
struct LeafChunk {
  AddressWithId address;
  uint64_t offset = 0;  // from the start of the reassembled content
  uint64_t size = 0;
};

// Where emitted leaves go, and what the emission learned: the bytes sent so far and whether the
// receiver has gone away.
struct LeafTarget {
  base::Sender<LeafChunk>* sender = nullptr;
  base::Id16 id{};
  uint64_t origin = 0;  // content offset of the root's first entry; leaf offsets are relative to it
  uint64_t emitted = 0;
  bool closed = false;
};

// Checks each entry against its successor (the last against base_offset + total_content_size) and
// sends one LeafChunk per entry, waiting for room. Stops quietly once the receiver is gone.
Task<StorageResult<void>> emit_leaf_chunks(const ListEntries& entries, uint64_t base_offset,
                                           uint64_t total_content_size, LeafTarget& target);

}  // namespace vesk::storage
