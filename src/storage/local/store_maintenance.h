// The background maintenance of a local content store: the immediate run started when a limit is
// passed, the periodic evictor and compactor loops, and their start. Every task holds the store only
// weakly between runs, ends by itself once the store is gone and is stopped by the store's shutdown.
// All functions are thread-safe; the tasks run on the runtime.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "storage/concurrency/async.h"
#include "storage/local/immutable_store.h"
#include "storage/store_config.h"

namespace vesk::storage {

inline constexpr std::string_view kMaintenanceTarget = "vesk_storage::maintenance";
inline constexpr std::chrono::milliseconds kDefaultEvictionDelay = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kDefaultCompactionDelay = std::chrono::seconds(86400);

// Makes the tracker's immediate runs work on `store`. The first call counts; later ones change
// nothing. Call it before the tracker is shared with other threads.
void set_maintenance_store(MaintenanceTracker& tracker, std::weak_ptr<ImmutableStore> store);

// Sets the limits that immediate runs enforce and whether their compaction writes durably.
void set_maintenance_limits(LocalImmutableStore& store, uint64_t max_size, uint64_t max_capacity, bool durable);

// Starts one immediate run for `store`: compaction to the tracker's `max_size`, or eviction to its
// `max_capacity`. Nothing happens when the store is gone.
void request_maintenance(MaintenanceTracker& tracker, const std::weak_ptr<ImmutableStore>& store, bool compaction);

// Starts the evictor loop when `max_capacity` is set and not 0, and the compactor loop when
// `max_size` is set and not 0.
void start_store_maintenance(const std::shared_ptr<LocalImmutableStore>& store, const StoreConfig& config);

// The loops and the immediate run themselves, as tasks.
Task<void> evictor_loop(std::weak_ptr<ImmutableStore> store, std::chrono::milliseconds delay, uint64_t max_capacity);
Task<void> compactor_loop(std::weak_ptr<ImmutableStore> store, std::chrono::milliseconds delay, uint64_t max_size);
Task<void> one_shot_maintenance(std::weak_ptr<ImmutableStore> store, uint64_t max_size, uint64_t max_capacity,
                                bool durable, std::shared_ptr<MaintenanceProgress> progress);

}  // namespace vesk::storage
