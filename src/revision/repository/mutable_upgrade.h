// Converting the repository's key-value store of the first format to typed items, once, when the
// repository is opened: every bucket is brought into memory, each is classified by a task of its own
// (the partitions of `mutable_classify.h`) and put back, and the store is written and its version
// recorded. Runs inside the opening task; nothing else uses the store meanwhile.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/repository/mutable_classify.h"
#include "revision/repository/remote_connection.h"
#include "storage/fragment/storage_error.h"

namespace vesk::revision {

// Converts `stores.mutable_store` when it still holds the first format; a typed store is left as it
// is. Fails with "No path for mutable store upgrade" for a store held in memory, with "mutable store
// serialize task failed" when a task cannot be joined, with "Failed to migrate initial version to
// typed version" when a bucket cannot be read or put back, and with "Failed to upgrade mutable
// store" when the buckets or the version cannot be written. After a failure the version file still
// names the first format, so the next open converts again.
asio::awaitable<storage::StoreResult<void>> convert_initial_mutable_store(MutableClassifyStores stores);

// The classification's way to the server behind `connection`: whether the server holds content for
// a repository (asked through a storage session of the call `call_id`) and the reads of that
// repository's objects.
MutableClassifyStores with_server(MutableClassifyStores stores, RemoteConnectionRef connection, std::string call_id);

}  // namespace vesk::revision
