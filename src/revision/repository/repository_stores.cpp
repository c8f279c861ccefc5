/*
 * Opens, caches and flushes the two stores of a repository: the content store and the key-value
 * store. Both opens follow the same path: look in the cache, pass the gate of the store's path,
 * look again, then open and cache, so that concurrent openers end up sharing one store.
 * open_repository_stores runs the two opens side by side and gathers both results before it
 * reports a failure. The in-memory pair bypasses cache and gates, so each call gets stores of its
 * own.
 */
#include "revision/repository/repository_stores.h"

#include <system_error>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "revision/repository/path_mutex_table.h"
#include "revision/repository/shared_store.h"
#include "revision/repository/store_caches.h"
#include "revision/util/join_failure.h"
#include "storage/local/store_maintenance.h"
#include "storage/open/local_immutable_open.h"
#include "storage/open/local_mutable_open.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::repository";
constexpr std::string_view kLocalMutableWithSharedStore =
    "This repository has a local mutable store but is configured to use a shared store. Reclone the repository "
    "with `vesk clone --use-shared-store` to use the shared mutable store.";

// Kept apart from the key-value store's gates because both stores use the same store path. With
// one table for both, the two opens that open_repository_stores runs side by side would wait for
// each other.
PathMutexTable& immutable_gates() {
  static auto* gates = new PathMutexTable();
  return *gates;
}

PathMutexTable& mutable_gates() {
  static auto* gates = new PathMutexTable();
  return *gates;
}

// Null means that the cache has no store under this key. Callers ask twice, before the gate to
// avoid waiting and again behind it.
std::shared_ptr<storage::ImmutableStore> reuse_immutable(const std::string& key) {
  auto store = cached_immutable_store(key);
  if (store) VESK_LOG_DEBUG(kTarget, "Reusing cached immutable store");
  return store;
}

std::shared_ptr<storage::LocalMutableStore> reuse_mutable(const std::string& key) {
  auto store = cached_mutable_store(key);
  if (store) VESK_LOG_DEBUG(kTarget, "Reusing cached mutable store");
  return store;
}

// An unsynced flush of the key-value store that holds it while it runs, even past a caller that
// stops waiting for it.
asio::awaitable<storage::StoreResult<void>> flush_holding(MutableStoreHandle store) {
  co_return co_await store->flush(false);
}

// The first failure of a content store's flush and a key-value store's after it.
Result<void, error_set::CallError> first_flush_failure(storage::StoreResult<void> immutable,
                                                       storage::StoreResult<void> mutable_flushed) {
  // When both flushes failed, the content store's error is returned and the other is dropped.
  if (!immutable) return forward<error_set::CallError>(std::move(immutable), "flushing immutable store");
  return forward<error_set::CallError>(std::move(mutable_flushed), "flushing mutable store");
}

}  // namespace

// Unset delays leave the StoreConfig defaults alone: with only `compaction_delay` set,
// `eviction_delay` keeps its default. `verify_write` can only switch the check on; passing false
// keeps the default instead of forcing it off.
storage::StoreConfig store_config_of(const StoreMaintenanceSettings& settings, bool verify_write) {
  storage::StoreConfig config;
  config.max_capacity = settings.max_capacity;
  config.max_size = settings.max_size;
  if (settings.eviction_delay) config.eviction_delay = *settings.eviction_delay;
  if (settings.compaction_delay) config.compaction_delay = *settings.compaction_delay;
  if (verify_write) config.verify_write = true;
  return config;
}

asio::awaitable<Result<RepositoryStorePlace, error_set::CallError>> repository_store_place(
    const RepositoryConfig& config, std::filesystem::path repository_directory) {
  // `config` is held by reference across this wait, so it must stay alive until the coroutine has
  // finished.
  auto shared = co_await open_repository_shared_store(config);
  VESK_CO_TRY(content_directory, forward<error_set::CallError>(std::move(shared), "Failed to access shared store"));
  co_return RepositoryStorePlace{std::move(repository_directory), std::move(content_directory)};
}

asio::awaitable<StoreOpenResult> open_repository_immutable_store(storage::StoreConfig config,
                                                                 RepositoryStorePlace place) {
  const std::filesystem::path path = place.store_path();
  const std::string key = path_component_key(path);
  if (auto store = reuse_immutable(key)) co_return store;
  std::shared_ptr<base::AsyncMutex> mutex = immutable_gates().mutex_for(path);
  auto gate = co_await mutex->lock();
  // Another task may have opened and cached the store while this one waited at the gate. Without
  // the second look the same directory would be opened twice, and the two callers would work on
  // separate store objects.
  if (auto store = reuse_immutable(key)) co_return store;
  storage::ImmutableOpenOptions options;
  options.root = path;
  options.config = config;
  auto opened = co_await storage::open_local_immutable_store(std::move(options));
  if (!opened) co_return std::unexpected(forward<error_set::CallError>(std::move(opened), "opening immutable store").error());
  // Runs once per opened store, since a reused one has returned above. The `config` of the call
  // that opens the store is therefore the one in force; a later caller that gets the cached store
  // has its own ignored. It must also come before the handle is moved out of `opened`.
  storage::start_store_maintenance(*opened, config);
  std::shared_ptr<storage::ImmutableStore> store = std::move(*opened);
  cache_immutable_store(key, store);
  co_return store;
}

asio::awaitable<Result<OpenedRepositoryMutableStore, error_set::CallError>> open_repository_mutable_store(
    RepositoryStorePlace place) {
  if (place.shared_store) {
    // Tested before the cache, so a repository with a leftover local key-value store is refused
    // even when the shared store is already open. symlink_status does not follow links, so a link
    // at this place counts as present too, wherever it leads.
    auto local_store_present = [&place] {
      std::error_code error;
      (void)std::filesystem::symlink_status(place.repository_directory / storage::kMutableDirectory, error);
      return !error;
    };
    const bool has_local_store = co_await base::run_blocking(std::move(local_store_present));
    if (has_local_store) co_return std::unexpected(error_set::internal_from_text<error_set::CallError>(kLocalMutableWithSharedStore));
  }
  const std::filesystem::path path = place.store_path();
  const std::string key = path_component_key(path);
  // On reuse the format flag is asked of the store anew, not remembered from the first open, where
  // it comes from `needs_upgrade`.
  if (auto store = reuse_mutable(key)) co_return OpenedRepositoryMutableStore{store, store->holds_initial_format()};
  std::shared_ptr<base::AsyncMutex> mutex = mutable_gates().mutex_for(path);
  auto gate = co_await mutex->lock();
  if (auto store = reuse_mutable(key)) co_return OpenedRepositoryMutableStore{store, store->holds_initial_format()};
  std::optional<std::filesystem::path> root = path;
  auto opened = co_await storage::create_local_data_store(std::move(root), 0);
  if (!opened) co_return std::unexpected(forward<error_set::CallError>(std::move(opened), "opening mutable store").error());
  // Cached before the return below moves the handle away, and while the gate is still held, so
  // that the next waiter finds it.
  cache_mutable_store(key, opened->store);
  co_return OpenedRepositoryMutableStore{std::move(opened->store), opened->needs_upgrade};
}

asio::awaitable<Result<RepositoryStores, error_set::CallError>> open_repository_stores(storage::StoreConfig config,
                                                                                     RepositoryStorePlace place) {
  // The task gets its own copy of `place`, which leaves the original free to be moved into the
  // other open.
  auto mutable_task = base::spawn(open_repository_mutable_store(place));
  auto immutable = co_await open_repository_immutable_store(std::move(config), std::move(place));
  // Joined before either result is examined, so the spawned open has ended by the time this
  // returns, even if the content store failed. Errors are then reported in a fixed order: content
  // store, failed join, key-value store. A store that did open may stay cached although the pair
  // as a whole failed.
  auto mutable_joined = co_await mutable_task.join();
  if (!immutable) co_return std::unexpected(std::move(immutable.error()));
  if (!mutable_joined) {
    co_return std::unexpected(error_set::trace_error_with_message<error_set::CallError>(
        join_failure_of(mutable_joined.error()), "opening mutable store"));
  }
  VESK_CO_TRY(mutable_store, std::move(*mutable_joined));
  co_return RepositoryStores{std::move(*immutable), std::move(mutable_store)};
}

asio::awaitable<Result<InMemoryStores, error_set::CallError>> open_in_memory_stores(storage::StoreConfig limits) {
  // No `root` is set, which makes this store an in-memory one; the std::nullopt passed below does
  // the same for the key-value store.
  storage::ImmutableOpenOptions options;
  options.config = limits;
  auto immutable = co_await storage::open_local_immutable_store(std::move(options));
  if (!immutable) {
    co_return std::unexpected(
        forward<error_set::CallError>(std::move(immutable), "creating in-memory immutable store").error());
  }
  storage::start_store_maintenance(*immutable, limits);
  auto opened = co_await storage::create_local_data_store(std::nullopt, 0);
  if (!opened) {
    co_return std::unexpected(forward<error_set::CallError>(std::move(opened), "creating in-memory mutable store").error());
  }
  co_return InMemoryStores{std::move(*immutable), std::move(opened->store)};
}

asio::awaitable<Result<void, error_set::CallError>> flush_repository_stores(storage::StoreHandle immutable_store,
                                                                            MutableStoreHandle mutable_store,
                                                                            bool sync) {
  auto immutable = co_await immutable_store->flush(sync);
  // Runs even if the first flush failed, so one failing store does not keep the other from being
  // flushed.
  auto mutable_flushed = co_await mutable_store->flush(sync);
  co_return first_flush_failure(std::move(immutable), std::move(mutable_flushed));
}

asio::awaitable<Result<void, error_set::CallError>> flush_repository_stores_before_sync(
    storage::StoreHandle immutable_store, MutableStoreHandle mutable_store) {
  // The key-value store is flushed in a task of its own while this coroutine flushes the content
  // store, unlike flush_repository_stores, which takes them in turn. Neither flush asks for a
  // sync.
  auto mutable_flushing = base::spawn(flush_holding(std::move(mutable_store)));
  auto immutable = co_await immutable_store->flush(false);
  auto joined = co_await mutable_flushing.join();
  // A failed join means there is no flush result to compare, so it is reported first, ahead of a
  // content store failure.
  if (!joined) {
    co_return std::unexpected(error_set::trace_error_with_message<error_set::CallError>(
        join_failure_of(joined.error()), "flushing mutable store"));
  }
  co_return first_flush_failure(std::move(immutable), std::move(*joined));
}

}  // namespace vesk::revision
