// The content address a working-tree file would get in the content store, computed without storing
// anything. A large file whose previous fragment list still matches chunk by chunk keeps its previous
// address without being chunked again. Safe from any number of tasks at once.
#pragma once

#include <optional>
#include <string>

#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"

namespace vesk::storage {

struct PreviousVersion {
  std::optional<uint64_t> size;
  std::optional<AddressWithId> address;
};

Task<StorageResult<Address>> hash_file(StoreHandle store, PartitionId partition, std::string path,
                                       PreviousVersion previous, RemoteSource remote);

}  // namespace vesk::storage
