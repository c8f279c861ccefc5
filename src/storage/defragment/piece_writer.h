// The writer stage of a reassembly into a file: every piece is put at its offset, into the map
// (short pieces at once, long ones copied on the blocking pool) or by positional writes under the
// file's mutex with a retry budget shared by the whole file. Runs as one task.
#pragma once

#include "base/runtime/channel.h"
#include "storage/defragment/defragment_sink.h"
#include "storage/defragment/leaf_loading.h"

namespace vesk::storage {

// Pieces of at least this many bytes are copied into a map on the blocking pool.
inline constexpr size_t kBlockingCopyBytes = 4096;

// Writes the pieces into a map or a file sink (a stream sink is refused); returns the first failure.
Task<StorageResult<void>> write_defragmented_pieces(DefragmentSink sink, base::Receiver<LeafContent> pieces);

}  // namespace vesk::storage
