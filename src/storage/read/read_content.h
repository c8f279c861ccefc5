// Reading stored content back: into a slice the caller provides (the whole content or a range of it)
// and into a file of the local file system. A file of more than one fragment is written through a new
// temporary file beside it, created exclusively under an unpredictable name, and renamed into place
// unless the caller asked for direct writing. Safe from any number of tasks.
#pragma once

#include <span>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "storage/read/read_fragment_healing.h"

namespace vesk::storage {

Task<StorageResult<void>> read_range_into_slice(StoreOptions options, StoreHandle store, PartitionId partition,
                                                AddressWithId address, std::optional<std::pair<uint64_t, uint64_t>> range,
                                                std::span<uint8_t> destination, RemoteSource remote);

struct FileWritten {
  Fragment header;
  // What the file system reports for the written file, for content of one fragment.
  std::optional<struct stat> metadata;
};

// The temporary name for `target`: its extension followed by `suffix` (the written temporary file has
// an unpredictable part before the suffix).
std::string temporary_path(const std::string& target, const std::string& suffix);

Task<StorageResult<FileWritten>> read_content_into_file(StoreOptions options, StoreHandle store,
                                                        std::string target_path, std::string temp_suffix,
                                                        PartitionId partition, AddressWithId address,
                                                        RemoteSource remote);

}  // namespace vesk::storage
