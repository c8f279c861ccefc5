// Housekeeping of the local content store: eviction runs, the parallel flush of dirty groups, the
// end of its background work on shutdown, and whole-store checks (bucket locks, pack bytes).
#include <thread>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "storage/concurrency/async.h"
#include "storage/local/eviction.h"
#include "storage/local/immutable_store.h"
#include "storage/local/group_write_back.h"
#include "storage/local/immutable_store_internal.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

using Clock = std::chrono::steady_clock;

struct EvictionCounts {
  uint64_t counted = 0;
  uint64_t evicted = 0;
  uint64_t buckets_over = 0;
  uint32_t groups_over = 0;
};

// Tries for a read lock on `lock` until `deadline`; true when it was had (and released again).
bool read_lock_within(std::shared_mutex& lock, Clock::time_point deadline) {
  for (;;) {
    if (lock.try_lock_shared()) {
      lock.unlock_shared();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Task<StoreResult<void>> flush_one_group(std::shared_ptr<LocalImmutableStore> store,
                                        std::function<StoreResult<void>()> commit) {
  auto committed = co_await run_blocking(std::move(commit));
  if (!committed) co_return std::unexpected(store_error("Task failed"));
  co_return std::move(*committed);
}

}  // namespace

uint64_t LocalImmutableStore::evict_from_bucket(Group& group, uint32_t bucket, uint64_t target) {
  Slot* s = group.slots[bucket].load();
  if (s == nullptr) return 0;
  const EvictionPolicy policy = eviction_policy(options_.settings);
  std::optional<uint64_t> cutoff;
  {
    std::shared_lock lock(s->lock);
    if (options_.root && !s->bucket.loaded) return 0;
    uint64_t count = count_eviction_candidates(s->bucket, policy);
    if (count <= target) return 0;
    cutoff = eviction_cutoff(s->bucket, policy, count - target);
  }
  if (!cutoff) return 0;
  std::unique_lock lock(s->lock);
  uint64_t dropped = drop_evicted_records(s->bucket, policy, *cutoff);
  if (dropped != 0) group.dirty[bucket].store(1);
  return dropped;
}

void LocalImmutableStore::evict_now(uint64_t max_capacity, MaintenanceProgress* progress) {
  const EvictionPolicy policy = eviction_policy(options_.settings);
  EvictionCounts counts;
  for (auto& group : groups_.made()) {
    const uint64_t level = group->bucket_count.load(std::memory_order_acquire);
    const uint64_t target = bucket_eviction_target(max_capacity, options_.settings.eviction_target_percent, level);
    std::vector<uint32_t> over;
    for (uint32_t b = 0; b < level; ++b) {
      Slot* s = group->slots[b].load();
      if (s == nullptr) continue;
      std::shared_lock lock(s->lock);
      uint64_t count = count_eviction_candidates(s->bucket, policy);
      counts.counted += count;
      if (count > target) over.push_back(b);
    }
    if (over.empty()) continue;
    if (counts.groups_over == 0 && progress) progress->eviction_started(max_capacity);
    ++counts.groups_over;
    counts.buckets_over += over.size();
    for (uint32_t b : over) {
      uint64_t dropped = evict_from_bucket(*group, b, target);
      counts.evicted += dropped;
      if (dropped != 0 && progress) progress->eviction_progress(dropped);
    }
  }
  if (counts.groups_over != 0 && progress) progress->eviction_finished(counts.evicted);
  if (counts.evicted != 0) {
    VESK_LOG_DEBUG(kImmutableTarget, "Evicted {} of {} fragments from {} buckets across {} groups", counts.evicted,
                   counts.counted, counts.buckets_over, counts.groups_over);
  }
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::evict(uint64_t max_capacity,
                                                             std::shared_ptr<MaintenanceProgress> progress) {
  auto self = shared_from_this();
  const auto start = Clock::now();
  if (shutting_down_.load()) co_return StoreResult<void>{};
  base::SemaphorePermit permit = co_await eviction_permit_.acquire();
  if (shutting_down_.load()) co_return StoreResult<void>{};
  MaintenanceProgress* reporter = progress.get();
  std::function<void()> run = [this, max_capacity, reporter] { evict_now(max_capacity, reporter); };
  try {
    co_await base::run_blocking(std::move(run));
  } catch (const std::exception& failure) {
    VESK_LOG_WARN(kImmutableTarget, "Evict oldest failed: {}", failure.what());
  }
  permit = {};
  record_operation_duration(*metrics_, "evict", start, true);
  co_return StoreResult<void>{};
}

// The due groups are split into a few runs of neighbours, each flushed by one blocking job with one
// batch of file replacements; the runs go on at once and their batches start their syncs together,
// so that the syncs of all of them share journal commits.
asio::awaitable<StoreResult<void>> LocalImmutableStore::flush(bool sync) {
  auto self = shared_from_this();
  if (!options_.root) co_return StoreResult<void>{};
  auto gate = std::make_shared<SyncGate>();
  base::JoinSet<StoreResult<void>> commits;
  for (std::vector<uint8_t>& run : flush_runs(groups_due(sync), kFlushJobs)) {
    std::function<StoreResult<void>()> commit = [self, run = std::move(run), sync, gate] {
      return self->flush_groups(run, sync, gate);
    };
    commits.spawn(flush_one_group(self, std::move(commit)));
  }
  std::optional<StoreError> first;
  while (auto outcome = co_await commits.join_next()) {
    StoreResult<void> result = *outcome ? std::move(**outcome) : std::unexpected(store_error("Task failed"));
    if (!result && !first) first = std::move(result.error());
  }
  if (first) co_return std::unexpected(with_context(std::move(*first), "Failed to flush store to disk"));
  co_return StoreResult<void>{};
}

asio::awaitable<StoreResult<void>> LocalImmutableStore::shutdown() {
  auto self = shared_from_this();
  shutting_down_.store(true);
  { base::SemaphorePermit running_eviction = co_await eviction_permit_.acquire(); }
  { base::SemaphorePermit running_compaction = co_await compaction_permit_.acquire(); }
  for (auto& task : options_.tracker->tasks.take()) {
    task.abort();
    co_await task.join();
  }
  co_return StoreResult<void>{};
}

bool LocalImmutableStore::group_buckets_free(Group& group, std::chrono::milliseconds timeout) {
  const uint64_t level = group.bucket_count.load(std::memory_order_acquire);
  for (uint32_t b = 0; b < level; ++b) {
    if (!read_lock_within(slot(group, b).lock, Clock::now() + timeout)) return false;
  }
  return true;
}

asio::awaitable<StoreResult<bool>> LocalImmutableStore::run_per_bucket_tasks(std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  base::JoinSet<std::optional<bool>> checks;
  for (Group* g : groups_.made()) {
    std::function<bool()> check = [self, g, timeout] { return self->group_buckets_free(*g, timeout); };
    checks.spawn(run_blocking(std::move(check)));
  }
  while (auto outcome = co_await checks.join_next()) {
    if (!*outcome || !**outcome || !***outcome) co_return false;
  }
  co_return true;
}

uint64_t LocalImmutableStore::pack_bytes_total() {
  uint64_t total = 0;
  for (auto& group : groups_.every_group()) total += group->pack_store.total_size().value_or(0);
  return total;
}

}  // namespace vesk::storage
