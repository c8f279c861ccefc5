/*
 * Defines the local store's instruments and the attribute sets they are recorded under.
 * Instruments come from the process-wide registry by name, so each `StoreMetrics` made here shares
 * its values with the others. Attribute sets compare in order, so a reader must build them in the
 * order used here (store, context, success) to find a value.
 */
#include "storage/metrics/store_metrics.h"

#include <string>

namespace vesk::storage {
namespace {

// These live until the process ends: tasks still running at exit record into them after the static
// destructors have run.
const Meter& store_meter() {
  static const auto* meter = new Meter{std::string(kStoreMeterName)};
  return *meter;
}

// The boundaries must ascend for the histogram's binary search. They are in milliseconds: 750 is
// counted between 500 and 1200, and anything above 60000 in the last bucket.
const std::vector<double>& duration_boundaries() {
  static const auto* boundaries = new std::vector<double>{10,   30,   50,    100,   200,   300,   400,   500,
                                                          1200, 2000, 5000, 10000, 15000, 20000, 30000, 60000};
  return *boundaries;
}

}  // namespace

std::shared_ptr<U64Gauge> new_store_gauge(std::string_view own_name) { return store_meter().u64_gauge(own_name); }

std::shared_ptr<const StoreMetrics> new_store_metrics() {
  auto metrics = std::make_shared<StoreMetrics>();
  metrics->operation_duration = store_meter().f64_histogram("operation_duration", "milliseconds", duration_boundaries());
  metrics->compaction_target_size = new_store_gauge("compaction_target_size");
  metrics->compaction_total_size = new_store_gauge("compaction_total_size");
  metrics->compaction_group_target_size = new_store_gauge("compaction_group_target_size");
  metrics->compaction_group_evicted_count = store_meter().u64_counter("compaction_group_evicted_count");
  metrics->compaction_group_evicted_size = new_store_gauge("compaction_group_evicted_size");
  metrics->compaction_group_final_total_size = new_store_gauge("compaction_group_final_total_size");
  metrics->compaction_final_size = new_store_gauge("compaction_final_size");
  return metrics;
}

const Attributes& base_attributes() {
  // The explicit `std::string` settles which alternative of the attribute's variant, text or bool,
  // is held.
  static const auto* base = new Attributes{Attribute{"store", std::string("local")}};
  return *base;
}

Attributes operation_attributes(std::string_view context) {
  Attributes attributes = base_attributes();
  attributes.push_back(Attribute{"context", std::string(context)});
  return attributes;
}

// The number is written in decimal, so group 7 becomes "7". The base attributes are not included.
Attributes group_attributes(uint8_t group) { return {Attribute{"group", std::to_string(group)}}; }

void record_operation_duration(const StoreMetrics& metrics, std::string_view context,
                               std::chrono::steady_clock::time_point start, bool success) {
  // `start` must come from the same steady clock, which is never set back. Fractions are cut off:
  // 1.9 ms is recorded as 1.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Attributes attributes = operation_attributes(context);
  // As part of the attribute set, this keeps the durations of successes and failures in separate
  // histogram data.
  attributes.push_back(Attribute{"success", success});
  metrics.operation_duration->record(static_cast<double>(elapsed.count()), attributes);
}

}  // namespace vesk::storage
