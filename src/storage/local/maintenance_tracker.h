// Totals of a content store that decide when maintenance must run: bytes in its pack files and index
// records loaded, against the configured limits. Each limit requests at most one immediate run in the
// tracker's life. Thread-safe; `on_request` is set once before the tracker is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace vesk::storage {

struct MaintenanceTracker {
  std::atomic<uint64_t> pack_bytes{0};
  std::atomic<uint64_t> index_records{0};
  std::atomic<uint64_t> max_size{0};      // 0: no pack-file budget
  std::atomic<uint64_t> max_capacity{0};  // 0: no record limit
  std::atomic<bool> compaction_requested{false};
  std::atomic<bool> eviction_requested{false};
  // Starts a maintenance run: compaction when the argument is true, eviction otherwise.
  std::function<void(bool compaction)> on_request;

  void add_pack_bytes(uint64_t n) { add(n, pack_bytes, max_size, compaction_requested, true); }
  void add_index_records(uint64_t n) { add(n, index_records, max_capacity, eviction_requested, false); }

 private:
  void add(uint64_t n, std::atomic<uint64_t>& total, const std::atomic<uint64_t>& limit,
           std::atomic<bool>& requested, bool compaction) {
    uint64_t max = limit.load(std::memory_order_relaxed);
    if (n == 0 || max == 0) return;
    if (total.fetch_add(n, std::memory_order_relaxed) + n <= max) return;
    bool expected = false;
    if (requested.compare_exchange_strong(expected, true) && on_request) on_request(compaction);
  }
};

}  // namespace vesk::storage
