// What every stage of a reassembly reads from: the read options, the store, the partition, the id
// joined to every child address, and the optional way to the server. A plain value copied into
// each task; the handles inside are shared by reference count.
#pragma once

#include <array>

#include "storage/read/read_fragment_healing.h"

namespace vesk::storage {

struct DefragmentSource {
  StoreOptions options;
  StoreHandle store;
  PartitionId partition{};
  base::Id16 id{};
  RemoteSource remote;
};

// Reads the child `address` of a tree (joined with the source's id), with healing.
inline Task<StorageResult<ReadFragment>> read_tree_child(DefragmentSource source, Address address) {
  co_return co_await read_fragment_healing(source.options, source.store, source.partition,
                                           AddressWithId{address, source.id}, source.remote);
}

// The error of a task that ended without a value (`error` says why), with `context` as the message of
// its frame.
TracedStorageError join_failure(const base::JoinError& error, const char* context);

}  // namespace vesk::storage
