// The tree walk of a reassembly: turns the fragment tree under a root list into leaf descriptors
// in content order, reading only list fragments and one probe per level, never leaf content. The
// lists of one level are read ahead in parallel (at most ten at a time) but handled in order. One
// walk task per object; its child reads run as tasks of their own.
#pragma once

#include "base/runtime/channel.h"
#include "storage/defragment/defragment_source.h"
#include "storage/defragment/leaf_emission.h"

namespace vesk::storage {

// How many child reads of one level are queued ahead of the one being handled.
inline constexpr size_t kChildReadQueue = 8;

struct WalkOutcome {
  uint64_t emitted = 0;          // content bytes described by the leaves sent
  bool receiver_closed = false;  // the loading stage went away before the end
};

// Walks the tree whose root list fragment is (`root_header`, `root_payload`). The root's entries
// must cover its content exactly; so must every list below it. Ends the leaf stream when it returns.
Task<StorageResult<WalkOutcome>> walk_fragment_tree(DefragmentSource source, Fragment root_header,
                                                    SharedBytes root_payload, base::Sender<LeafChunk> leaves);

}  // namespace vesk::storage
