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

// The address of a file and, for a file of one fragment, the bytes it was computed from: a caller
// that compares the file with stored content compares these, the same reading of the file the
// address describes, instead of reading the file once more.
struct HashedFile {
  Address address;
  std::optional<SharedBytes> whole;  // none for an empty file and a file of more than one fragment
};

Task<StorageResult<HashedFile>> hash_file_keeping_content(StoreHandle store, PartitionId partition, std::string path,
                                                          PreviousVersion previous, RemoteSource remote);

}  // namespace vesk::storage
