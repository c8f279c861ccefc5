// The writer stage of a reassembly into a file: every run of leaves is put at its offset, into the map
// (short runs at once, long ones copied on the blocking pool) or by positional writes of the whole run
// under the file's mutex with a retry budget shared by the whole file. Runs as one task.
#pragma once

#include "base/runtime/channel.h"
#include "storage/defragment/defragment_sink.h"
#include "storage/defragment/leaf_loading.h"

namespace vesk::storage {

// Runs of at least this many bytes are copied into a map on the blocking pool.
inline constexpr size_t kBlockingCopyBytes = 4096;

// Writes the runs into a map or a file sink (a stream sink is refused); returns the first failure.
Task<StorageResult<void>> write_defragmented_pieces(DefragmentSink sink, base::Receiver<LeafRun> pieces);

}  // namespace vesk::storage
