// Storing many small working-tree files into the local content store at once, for an operation that
// stores a whole tree of them: each file costs its reads, its hash, its compression and its store
// entry, and not also the hand-offs between the pools that storing it alone takes. One blocking job
// reads, hashes and looks up every file of a batch, one compute job compresses what is new, and one
// blocking job stores it. A file is stored as `write_file_content` stores a file of one fragment
// without a remote; what that path decides otherwise (a file that is empty, larger than the limit, or
// unreadable; a store entry in a partial state; a failed put) is left to it. Safe from any task.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/write/local_store_access.h"
#include "storage/write/store_fragment.h"
#include "storage/write/write_tracker.h"

namespace vesk::storage {

// Files of at most this many bytes are read whole by the batch.
inline constexpr uint64_t kTogetherFileLimit = uint64_t{64} << 10;

struct FileToStoreTogether {
  std::string path;
  base::Id16 id{};
};

// A file the batch stored: its address with id, its header as `write_file_content` gives it, and the
// file's metadata taken right after the read.
struct FileStoredTogether {
  AddressWithId address;
  Fragment header;
  struct stat after_read {};
};

// Whether `store` takes batches: a local content store.
bool stores_files_together(const StoreHandle& store);

// One answer per file, in order: the stored file, or none for a file left to `write_file_content`.
// Every answer is none when the store takes no batches.
Task<std::vector<std::optional<FileStoredTogether>>> store_files_together(StoreHandle store, PartitionId partition,
                                                                          FragmentWriteOptions options,
                                                                          TrackerHandle tracker,
                                                                          std::vector<FileToStoreTogether> files);

}  // namespace vesk::storage
