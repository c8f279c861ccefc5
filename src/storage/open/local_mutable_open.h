// Opening the local mutable store of a store root: the directory is locked for this process, its
// `version` file is read (and written for a new store or one of the first format), and the store is
// built from what is on disk without loading its buckets. A process shares one open store per
// directory; the lock is released once the last handle is gone. Safe from any number of tasks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "storage/concurrency/async.h"
#include "storage/local/mutable_store.h"

namespace vesk::storage {

inline constexpr const char* kMutableDirectory = "mutable";
inline constexpr const char* kMutableVersionFile = "version";
inline constexpr uint32_t kMutableStoreVersion = 3;

struct OpenedMutableStore {
  std::shared_ptr<LocalMutableStore> store;
  // A store of the first format that already holds data: it must be converted to typed items first.
  bool needs_upgrade = false;
};

// Writes the current `version` of a new mutable store below `root`, without a sync, for a caller
// that makes the whole directory durable itself once it is complete; the store's open then finds the
// version and writes nothing. An open of a directory without it writes and syncs it itself.
StoreResult<void> mark_new_mutable_store(const std::filesystem::path& root);

// The mutable store of `root` (none: held in memory), wrapped for the repository side; a failure
// gets the context "Failed to create data store for repository."
Task<StoreResult<OpenedMutableStore>> create_local_data_store(std::optional<std::filesystem::path> root,
                                                              uint64_t flush_interval);

Task<StoreResult<OpenedMutableStore>> open_local_mutable_store(std::optional<std::filesystem::path> root,
                                                               uint64_t flush_interval);

// Brings every bucket of `group` into memory (those loaded already stay as they are), one bucket
// file after another on the blocking pool; the first failure ends it with the context
// "deserialize failed". The repository side runs one per group before it converts an old store.
Task<StoreResult<void>> deserialize_mutable_group(std::shared_ptr<LocalMutableStore> store, uint8_t group);

// The `version` a store converted from the first format to typed items records.
inline constexpr uint32_t kTypedMutableStoreVersion = 2;

// Ends the conversion of a store of the first format whose buckets were all replaced: writes every
// changed bucket durably, then `version` with `kTypedMutableStoreVersion` (a failure of that write is
// "Failed to upgrade mutable store"); from then on the store reports the typed format. A store
// without a directory fails with "No path for mutable store upgrade".
Task<StoreResult<void>> finish_mutable_store_upgrade(std::shared_ptr<LocalMutableStore> store);

}  // namespace vesk::storage
