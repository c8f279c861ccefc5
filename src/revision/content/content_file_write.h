// Writing stored content into a file of the working tree. The content goes into a temporary file
// beside the target, created anew (never an existing file, never through a symbolic link), and is
// renamed over the target, which replaces whatever entry was there; with direct writing the target
// itself is written, and a symbolic link there is refused. Safe from any number of tasks at once.
#pragma once

#include <string>

#include "storage/read/read_fragment_healing.h"

namespace vesk::revision {

inline constexpr const char* kContentTempSuffix = ".~vesktemp";

// Writes the content of `address` to `target`; `direct_write` and `sync_writes` of `options` choose
// the route and the flush. Holds one file permit while it runs.
storage::Task<storage::StorageResult<void>> write_content_file(storage::StoreOptions options,
                                                               storage::StoreHandle store,
                                                               storage::PartitionId partition,
                                                               storage::AddressWithId address,
                                                               std::string target,
                                                               storage::RemoteSource remote);

}  // namespace vesk::revision
