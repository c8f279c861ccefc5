// Totals of a content store that decide when maintenance must run: bytes in its pack files and index
// records loaded, against the configured limits. Each limit requests at most one immediate run in the
// tracker's life. It also keeps the store's running maintenance tasks so that they can be stopped.
// Thread-safe; `on_request` is set once before the tracker is shared.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/runtime/spawn.h"

namespace vesk::storage {

// The background tasks of one store: its loops and one-shot runs. Thread-safe.
class MaintenanceTasks {
 public:
  void adopt(base::JoinHandle<void> task) {
    std::lock_guard guard(lock_);
    std::erase_if(tasks_, [](const base::JoinHandle<void>& t) { return t.is_finished(); });
    tasks_.push_back(std::move(task));
  }
  // Hands over every task not yet finished, so that the caller can stop and await them.
  std::vector<base::JoinHandle<void>> take() {
    std::lock_guard guard(lock_);
    return std::exchange(tasks_, {});
  }
  // Stops every task at its next wait; they stay listed until taken.
  void abort_all() {
    std::lock_guard guard(lock_);
    for (auto& task : tasks_) task.abort();
  }
  size_t running() const {
    std::lock_guard guard(lock_);
    return static_cast<size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const base::JoinHandle<void>& t) { return !t.is_finished(); }));
  }

 private:
  mutable std::mutex lock_;
  std::vector<base::JoinHandle<void>> tasks_;
};

struct MaintenanceTracker {
  std::atomic<uint64_t> pack_bytes{0};
  std::atomic<uint64_t> index_records{0};
  std::atomic<uint64_t> max_size{0};      // 0: no pack-file budget
  std::atomic<uint64_t> max_capacity{0};  // 0: no record limit
  std::atomic<bool> compaction_requested{false};
  std::atomic<bool> eviction_requested{false};
  std::atomic<bool> durable{false};  // whether immediate compaction runs write durably
  // Starts a maintenance run: compaction when the argument is true, eviction otherwise.
  std::function<void(bool compaction)> on_request;
  MaintenanceTasks tasks;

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
