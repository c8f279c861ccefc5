// Writing stored content into a file of the working tree. The content goes into a temporary file
// beside the target, created anew (never an existing file, never through a symbolic link), and is
// renamed over the target, which replaces a file or a link there; a write that fails removes its
// temporary file. With direct writing the target itself is written, and a symbolic link there is
// refused. Safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "revision/util/file_stamp.h"
#include "storage/read/read_fragment_healing.h"

namespace vesk::revision {

inline constexpr const char* kContentTempSuffix = ".~vesktemp";

// What the step that puts a written file in place also does: with `executable`, the file's execute
// bits are set or cleared to match it and, once it is in place, its metadata is read.
struct ContentFileFinish {
  std::optional<bool> executable;
};

// What the file system reports for the written file in place (zero unless the finish sets a mode,
// and when it cannot be read).
struct ContentFileEnd {
  FileStamp stamp;
};

// Writes the content of `address` to `target`; `direct_write` and `sync_writes` of `options` choose
// the route and the flush. Holds one file permit while it runs.
storage::Task<storage::StorageResult<void>> write_content_file(storage::StoreOptions options,
                                                               storage::StoreHandle store,
                                                               storage::PartitionId partition,
                                                               storage::AddressWithId address,
                                                               std::string target,
                                                               storage::RemoteSource remote);

// The same with `finish` done on the way. A file of one fragment is written, given its mode and
// renamed into place in a single blocking job.
storage::Task<storage::StorageResult<ContentFileEnd>> write_finished_content_file(storage::StoreOptions options,
                                                                                  storage::StoreHandle store,
                                                                                  storage::PartitionId partition,
                                                                                  storage::AddressWithId address,
                                                                                  std::string target,
                                                                                  storage::RemoteSource remote,
                                                                                  ContentFileFinish finish);

}  // namespace vesk::revision
