// Opening the local immutable store of a store root: the directory is locked for this process,
// a store of the older layout is converted, and the store is built from what is on disk without
// loading its buckets (unless asked to). A process shares one open store per directory; the lock is
// released once the last handle is gone. Safe to call from any number of tasks at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "storage/concurrency/async.h"
#include "storage/local/immutable_store.h"
#include "storage/store_config.h"

namespace vesk::storage {

inline constexpr const char* kImmutableDirectory = "immutable";
inline constexpr const char* kVerifyWriteVariable = "VESK_IMMUTABLE_STORE_VERIFY_WRITE";

// How the store's maintenance is tuned: the delay before changes are written (seconds), the two
// percentages that eviction and compaction aim for, and how many groups compaction works on at once.
struct MaintenanceTuning {
  uint64_t index_write_delay = 5;
  uint64_t percentage_a = 70;
  uint64_t percentage_b = 70;
  uint64_t parallel_groups = 8;
};

struct ImmutableOpenOptions {
  std::optional<std::filesystem::path> root;  // none: a store held in memory
  StoreConfig config;
  MaintenanceTuning tuning;
  uint64_t default_level = 1;
  uint64_t fan_out_threshold = 1000;
  // A put without payload may record an entry from its header alone, as the writes do whose
  // fragments the server already holds.
  bool allow_payloadless_put = false;
  bool load_now = false;
};

// The settings the store is built with: write verification from the configuration or the
// environment, percentages outside 1..99 replaced by 70.
ImmutableStoreSettings immutable_store_settings(const StoreConfig& config, const MaintenanceTuning& tuning);

// The store's maintenance gets the configured `max_size` and `max_capacity` (absent: no limit); its
// background loops are started by the caller, with `start_store_maintenance` and the same config.
Task<StoreResult<std::shared_ptr<LocalImmutableStore>>> open_local_immutable_store(ImmutableOpenOptions options);

// Brings every bucket of the store into memory (on the blocking pool); a second call reads nothing.
Task<StoreResult<void>> load_local_immutable_store(std::shared_ptr<LocalImmutableStore> store);

}  // namespace vesk::storage
