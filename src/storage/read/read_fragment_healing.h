// The one way every reader obtains a single fragment by address: the local store first, then the
// repository's server; a damaged local copy is replaced by the server's, and a damaged server copy
// makes the client ask the server to heal it and fetch once more. Safe from any number of tasks.
#pragma once

#include <cstdint>

#include "storage/read/read_fragment.h"
#include "storage/storage_client.h"

namespace vesk::storage {

Task<StorageResult<ReadFragment>> read_fragment_healing(StoreOptions options, StoreHandle store,
                                                        PartitionId partition, AddressWithId address,
                                                        RemoteSource remote);

// The fragment as the server sent it, retried while the server asks to slow down and, at most five
// times, with a new session after a failure that leaves the client not connected.
Task<StorageResult<RemoteFragment>> fetch_remote_fragment(RemoteSessionSource& remote, AddressWithId address,
                                                          bool alternate_get);

// Remote fragment fetches in progress in this process.
uint64_t remote_fetches_in_flight();

}  // namespace vesk::storage
