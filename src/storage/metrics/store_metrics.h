// The instruments of the local content store: how long its maintenance operations take and what
// compaction aims for, finds and leaves. Made once per process from the store meter and shared by
// every store; recording is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "storage/metrics/metric_registry.h"

namespace vesk::storage {

inline constexpr std::string_view kStoreMeterName = "zub.store.immutable.local";

struct StoreMetrics {
  std::shared_ptr<F64Histogram> operation_duration;  // whole milliseconds of compact, evict, obliterate
  std::shared_ptr<U64Gauge> compaction_target_size;
  std::shared_ptr<U64Gauge> compaction_total_size;
  std::shared_ptr<U64Gauge> compaction_group_target_size;
  std::shared_ptr<U64Counter> compaction_group_evicted_count;
  std::shared_ptr<U64Gauge> compaction_group_evicted_size;
  std::shared_ptr<U64Gauge> compaction_group_final_total_size;
  std::shared_ptr<U64Gauge> compaction_final_size;
};

// The histogram first, then the compaction instruments.
std::shared_ptr<const StoreMetrics> new_store_metrics();

// A gauge of the store meter under its own name.
std::shared_ptr<U64Gauge> new_store_gauge(std::string_view own_name);

// `store` = "local", made once.
const Attributes& base_attributes();
// The base set with `context` added; the caller appends `success`.
Attributes operation_attributes(std::string_view context);
// `group` as a decimal number.
Attributes group_attributes(uint8_t group);

// Records the whole milliseconds since `start` with `context` and `success`.
void record_operation_duration(const StoreMetrics& metrics, std::string_view context,
                               std::chrono::steady_clock::time_point start, bool success);

}  // namespace vesk::storage
