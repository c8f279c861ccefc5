// The entry points that put content into the content store: a buffer in memory, or a file read whole
// from disk. Content of at most one fragment is stored as one fragment; larger content goes through
// the fragment engine. Both give the content's address with id and its header as stored.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "storage/write/fragment_engine.h"

namespace vesk::storage {

struct StoredContent {
  AddressWithId address;
  Fragment header;
  // Asked for and the file read whole by one job: the metadata of the file read (following links), taken
  // right after the read.
  std::optional<struct stat> after_read;
};

Task<StorageResult<StoredFragmentResult>> write_content(FragmentWriteOptions options, StoreHandle store,
                                                        SharedBytes buffer, PartitionId partition, base::Id16 id,
                                                        RemoteSource remote, TrackerHandle tracker);

Task<StorageResult<StoredContent>> write_file_content(std::string path, FragmentWriteOptions options, base::Id16 id,
                                                      StoreHandle store, PartitionId partition, RemoteSource remote,
                                                      TrackerHandle tracker, bool stat_after_read = false);

}  // namespace vesk::storage
