/*
 * Opens the local immutable store either in memory or from a directory, and loads its buckets on
 * request. A directory open runs on the blocking pool and goes through a process-wide registry,
 * whose opener takes the lock, converts an old pack layout and only then builds the store. The
 * handle to such a store shares ownership of the store and its lock together. Exceptions thrown by
 * the blocking jobs come back as store errors.
 */
#include "storage/open/local_immutable_open.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "base/runtime/blocking.h"
#include "storage/local/store_maintenance.h"
#include "storage/open/old_pack_upgrade.h"
#include "storage/open/open_store_registry.h"
#include "storage/open/store_lock.h"
#include "storage/open/store_release.h"

namespace vesk::storage {
namespace {

namespace fs = std::filesystem;

struct OpenedImmutableStore {
  StoreLock lock;
  std::shared_ptr<LocalImmutableStore> store;

  // Store and lock are handed over as a pair, so the directory is not given up ahead of a store
  // that is still in use.
  ~OpenedImmutableStore() { release_when_unused(std::move(store), std::move(lock)); }
};

OpenStoreRegistry<OpenedImmutableStore>& open_immutable_stores() {
  // Allocated once and not deleted, so no static destructor tears it down at exit while tasks may
  // still hold stores.
  static auto* registry = new OpenStoreRegistry<OpenedImmutableStore>();
  return *registry;
}

// 0 and 100 both give 70, while 1 and 99 are kept.
uint64_t percentage_or_default(uint64_t value) { return value >= 1 && value <= 99 ? value : 70; }

bool verify_write_from_environment() {
  const char* value = std::getenv(kVerifyWriteVariable);
  if (value == nullptr) return false;
  // `1`, or `true` in any letter case, turns it on; other text such as `yes` counts as off.
  return std::string_view(value) == "1" || ::strcasecmp(value, "true") == 0;
}

ImmutableStoreOptions store_options(const ImmutableOpenOptions& open, std::optional<fs::path> directory) {
  ImmutableStoreOptions options;
  options.root = std::move(directory);
  options.settings = immutable_store_settings(open.config, open.tuning);
  options.default_level = open.default_level;
  options.fan_out_threshold = open.fan_out_threshold;
  options.tracker = std::make_shared<MaintenanceTracker>();
  // The test reads `options.root` because `directory` was moved from above. A store in memory gets
  // no delayed runner.
  if (options.root) options.run_later = runtime_delayed_runner();
  return options;
}

// Builds the store and gives its maintenance the configured limits before anyone else sees it.
StoreResult<std::shared_ptr<LocalImmutableStore>> build_store(const ImmutableOpenOptions& open,
                                                              std::optional<fs::path> directory) {
  VESK_TRY(store, LocalImmutableStore::open(store_options(open, std::move(directory))));
  set_maintenance_limits(*store, open.config.max_size.value_or(0), open.config.max_capacity.value_or(0), false);
  return store;
}

// Locks the directory, converts an old layout and opens the store; the lock goes with the store.
StoreResult<std::shared_ptr<OpenedImmutableStore>> open_locked(const ImmutableOpenOptions& open,
                                                              const fs::path& directory) {
  auto locked = lock_canonical_store_directory(directory);
  if (!locked) return std::unexpected(with_context(std::move(locked.error()), "Failed to acquire store lock"));
  // The conversion rewrites bucket files, so it runs under the lock and before the store is built
  // from them.
  if (auto upgraded = upgrade_old_pack_directory(locked->directory()); !upgraded) {
    return std::unexpected(std::move(upgraded.error()));
  }
  VESK_TRY(store, build_store(open, locked->directory()));
  auto opened = std::make_shared<OpenedImmutableStore>();
  // The lock moves only now because its directory is used up to here; an earlier return drops it
  // with `locked`.
  opened->lock = std::move(*locked);
  opened->store = std::move(store);
  return opened;
}

StoreResult<std::shared_ptr<LocalImmutableStore>> open_directory(const ImmutableOpenOptions& open) {
  VESK_TRY(directory, canonical_store_directory(*open.root / kImmutableDirectory));
  VESK_TRY(opened, open_immutable_stores().get_or_open(directory, [&] { return open_locked(open, directory); }));
  LocalImmutableStore* store = opened->store.get();
  // This handle points at the store but counts references to `opened`, which keeps the lock for as
  // long as a caller holds the store. The raw pointer is taken first because `opened` is moved
  // from here.
  return std::shared_ptr<LocalImmutableStore>(std::move(opened), store);
}

}  // namespace

ImmutableStoreSettings immutable_store_settings(const StoreConfig& config, const MaintenanceTuning& tuning) {
  ImmutableStoreSettings settings;
  settings.index_write_delay = tuning.index_write_delay;
  settings.eviction_target_percent = percentage_or_default(tuning.percentage_a);
  settings.compaction_target_percent = percentage_or_default(tuning.percentage_b);
  settings.compaction_parallel_groups = tuning.parallel_groups;
  // A fragment the remote accepted is recorded from its header alone unless the writer asked to keep
  // its payload, so the stores the library opens take puts without payload.
  settings.allow_payloadless_put = true;
  // The environment can only turn verification on: with the variable at `1`, a configured false
  // still verifies.
  settings.verify_write = config.verify_write.value_or(false) || verify_write_from_environment();
  return settings;
}

Task<StoreResult<std::shared_ptr<LocalImmutableStore>>> open_local_immutable_store(ImmutableOpenOptions options) {
  StoreResult<std::shared_ptr<LocalImmutableStore>> opened;
  if (!options.root) {
    opened = build_store(options, std::nullopt);
  } else {
    try {
      // The reference to `options` stays valid across the wait because the parameter lives in the
      // coroutine frame.
      opened = co_await base::run_blocking([&options] { return open_directory(options); });
    } catch (const std::exception& failure) {
      opened = std::unexpected(with_context(store_error(std::string("Store lock task failed: ") + failure.what()),
                                            "Failed to acquire store lock"));
    }
  }
  if (!opened || !options.load_now) co_return opened;
  // A failed load returns its error instead of the store, and this call's handle is dropped.
  if (auto loaded = co_await load_local_immutable_store(*opened); !loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return opened;
}

Task<StoreResult<void>> load_local_immutable_store(std::shared_ptr<LocalImmutableStore> store) {
  try {
    co_return co_await base::run_blocking([&store] { return store->load_all_buckets(); });
  } catch (const std::exception& failure) {
    co_return std::unexpected(with_context(store_error(failure.what()), "Task failed"));
  }
}

}  // namespace vesk::storage
