// Streaming stored content to a caller's channel of byte buffers: a single fragment goes out as one
// buffer; the leaves of a fragment list are sent in content order by a background reassembly. The
// stream ends when the last sender is dropped. Safe from any task.
#pragma once

#include "base/runtime/channel.h"
#include "storage/read/read_fragment_healing.h"

namespace vesk::storage {

// Succeeds, with the content's size, once a single fragment was accepted by the stream, or once the
// background task of a fragment list has been started.
Task<StorageResult<uint64_t>> stream_fragment(StoreOptions options, StoreHandle store, base::Sender<SharedBytes> stream,
                                          PartitionId partition, AddressWithId address, RemoteSource remote);

}  // namespace vesk::storage
