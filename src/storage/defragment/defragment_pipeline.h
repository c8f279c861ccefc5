// Reassembly of a fragment list into a file or a stream: the tree walk, one loading stage and, for
// files, the writer run as tasks joined by bounded channels; the call waits for all of them and
// reports the first failure in stage order. Content is accepted only when the leaves delivered
// cover exactly the root's content size.
#pragma once

#include "storage/defragment/defragment_sink.h"
#include "storage/defragment/defragment_source.h"

namespace vesk::storage {

inline constexpr size_t kLeafChannelCapacity = 512;
// Runs of leaves (up to kLeafRunBytes each) waiting for the writer.
inline constexpr size_t kPieceChannelCapacity = 4;

// A root list fragment already read: its address (whose id every child shares), header and payload.
struct DefragmentRoot {
  AddressWithId address;
  Fragment header;
  SharedBytes payload;
};

// `source.id` is replaced by the root's id.
Task<StorageResult<void>> defragment_into_sink(DefragmentSource source, DefragmentRoot root, DefragmentSink sink);

}  // namespace vesk::storage
