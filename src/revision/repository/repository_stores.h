// The two stores of an opened repository: its content store and its key-value store, kept in the
// repository directory or, for a repository configured for a shared store, in that store's directory.
// A process keeps one of each per store directory while anything holds it, so every context of a
// repository (and every repository of one shared store) uses the same objects. Safe from any task.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/store_maintenance_settings.h"
#include "storage/immutable_store.h"

namespace vesk::revision {

using StoreOpenResult = Result<storage::StoreHandle, error_set::CallError>;

// Where a repository's stores live: the content directory of its shared store when it uses one.
struct RepositoryStorePlace {
  std::filesystem::path repository_directory;
  std::optional<std::filesystem::path> shared_store;

  const std::filesystem::path& store_path() const { return shared_store ? *shared_store : repository_directory; }
};

// Where the stores of the repository in `repository_directory` with configuration `config` live.
asio::awaitable<Result<RepositoryStorePlace, error_set::CallError>> repository_store_place(
    const RepositoryConfig& config, std::filesystem::path repository_directory);

// The content store at the place's store path, with its background maintenance started as `config`
// says; a store this process already has open there is reused.
asio::awaitable<StoreOpenResult> open_repository_immutable_store(storage::StoreConfig config,
                                                                 RepositoryStorePlace place);

struct OpenedRepositoryMutableStore {
  MutableStoreHandle store;
  // The store still holds entries of its first, untyped format and must be upgraded before use.
  bool needs_upgrade = false;
};

// The key-value store at the place's store path. A repository that uses a shared store but still has
// a key-value store of its own fails: its references would silently be left behind.
asio::awaitable<Result<OpenedRepositoryMutableStore, error_set::CallError>> open_repository_mutable_store(
    RepositoryStorePlace place);

struct RepositoryStores {
  storage::StoreHandle immutable_store;
  OpenedRepositoryMutableStore mutable_store;
};

// Both stores at the place, opened side by side: each waits on its own lock and reads its own
// directory, so the open costs the longer of the two rather than their sum. When both fail, the
// content store's failure is the one returned; a store opened beside a failed one is let go.
asio::awaitable<Result<RepositoryStores, error_set::CallError>> open_repository_stores(storage::StoreConfig config,
                                                                                     RepositoryStorePlace place);

struct InMemoryStores {
  storage::StoreHandle immutable_store;
  MutableStoreHandle mutable_store;
};

// A fresh pair of stores held in memory only, the content store limited by `limits` (none: no limits).
asio::awaitable<Result<InMemoryStores, error_set::CallError>> open_in_memory_stores(storage::StoreConfig limits = {});

// Flushes both stores with `sync`, the content store first; both run, and the first failure is
// returned.
asio::awaitable<Result<void, error_set::CallError>> flush_repository_stores(storage::StoreHandle immutable_store,
                                                                            MutableStoreHandle mutable_store,
                                                                            bool sync);

// Flushes both stores without syncs and at once, for a caller that syncs their whole directory
// afterwards and reports nothing written before that sync; both run, and the first failure is
// returned. Without that sync a crash could leave the keys on the disk without the content they name.
asio::awaitable<Result<void, error_set::CallError>> flush_repository_stores_before_sync(
    storage::StoreHandle immutable_store, MutableStoreHandle mutable_store);

// The store limits that the maintenance settings and `verify_write` amount to.
storage::StoreConfig store_config_of(const StoreMaintenanceSettings& settings, bool verify_write);

}  // namespace vesk::revision
