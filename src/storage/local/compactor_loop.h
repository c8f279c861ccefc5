// The drivers of compaction runs: the compactor loop that keeps a store under its pack-file budget
// while the store lives, and a run to its end for one-shot maintenance. Both go step by step through
// `compact`, carrying the resume point from step to step; neither reports errors, they log them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/concurrency/async.h"
#include "storage/immutable_store.h"

namespace vesk::storage {

inline constexpr std::chrono::seconds kDefaultCompactionDelay{86400};

// Sleeps `delay` (one day when absent) between runs; ends when the store is gone or a step fails.
// Holds the store only while a step runs.
Task<void> run_compactor_loop(std::weak_ptr<ImmutableStore> store, uint64_t max_size,
                              std::optional<std::chrono::milliseconds> delay);

// Runs compaction from the stored resume point until the run is finished or a step fails; nothing
// when `max_size` is 0.
Task<void> run_compaction_to_end(std::shared_ptr<ImmutableStore> store, uint64_t max_size, bool durable,
                                 std::shared_ptr<MaintenanceProgress> progress);

}  // namespace vesk::storage
