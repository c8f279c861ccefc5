/*
 * Keeps a local store within its size and capacity limits through coroutine tasks that the store's
 * tracker adopts. Two loops, started from the configuration, repeat eviction or compaction after a
 * delay, while a one-shot run makes a single pass when the tracker's callback asks for it. A loop
 * turns its weak pointer into a strong one only for the length of one step, so a sleeping loop
 * does not keep the store alive. Compaction goes step by step: each step returns the point where
 * the next begins, and an empty value ends the run.
 */
#include "storage/local/store_maintenance.h"

#include <system_error>

#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "storage/concurrency/task_context_provider.h"
#include "storage/local/eviction.h"

namespace vesk::storage {
namespace {

// Waits `delay`; false when the wait was cancelled because the task is being stopped. A stop that
// came before the wait began is thrown by the await itself.
Task<bool> pause(std::chrono::milliseconds delay) {
  bool waited = false;
  try {
    waited = co_await base::sleep_unless_cancelled(delay);
  } catch (const std::system_error&) {
    waited = false;
  }
  co_return waited;
}

// Runs `work` in the caller's context, or, without one, in the context the provider gives.
void spawn_maintenance(MaintenanceTasks& tasks, Task<void> work) {
  base::TaskContext context = base::try_current_task_context();
  if (!context) context = provided_task_context();
  tasks.adopt(base::spawn_with_context(std::move(context), std::move(work)));
}

using CompactionStep = StoreResult<std::optional<uint64_t>>;

// Logs the outcome of one compaction step; false when the step failed.
bool log_compaction_step(const CompactionStep& step) {
  // Two levels are tested: the outer result tells failure, the inner optional whether more steps
  // remain. `**step` unwraps both.
  if (!step) {
    VESK_LOG_WARN(kMaintenanceTarget, "Store compactor failed: {}", describe(step.error()));
    return false;
  }
  if (*step) {
    VESK_LOG_DEBUG(kMaintenanceTarget, "Store compactor completed a step, now at {}", **step);
  } else {
    VESK_LOG_DEBUG(kMaintenanceTarget, "Store compactor finished");
  }
  return true;
}

// Drives compaction steps from `resume` until the run is finished or a step fails.
Task<void> compact_until_done(ImmutableStore& store, uint64_t max_size, std::optional<uint64_t> resume, bool durable,
                              std::shared_ptr<MaintenanceProgress> progress) {
  // The body runs at least once, because an empty `resume` means "start from the beginning" going
  // in and "finished" coming out.
  do {
    CompactionStep step = co_await store.compact(max_size, resume, durable, progress);
    if (!log_compaction_step(step)) co_return;
    resume = *step;
  } while (resume);
}

}  // namespace

void set_maintenance_store(MaintenanceTracker& tracker, std::weak_ptr<ImmutableStore> store) {
  if (tracker.on_request) return;
  // The weak pointer keeps the callback from prolonging the store's life. The tracker is captured
  // by reference, so it must stay at its address as long as the callback can be called.
  tracker.on_request = [&tracker, store = std::move(store)](bool compaction) {
    request_maintenance(tracker, store, compaction);
  };
}

void set_maintenance_limits(LocalImmutableStore& store, uint64_t max_size, uint64_t max_capacity, bool durable) {
  MaintenanceTracker& tracker = *store.maintenance_tracker();
  // Runs already started keep the limits they were given; only later requests read these values.
  tracker.max_size.store(max_size);
  tracker.max_capacity.store(max_capacity);
  tracker.durable.store(durable);
}

void request_maintenance(MaintenanceTracker& tracker, const std::weak_ptr<ImmutableStore>& store, bool compaction) {
  if (store.expired()) return;
  // A limit of 0 switches that half of the one-shot run off, so one request does one kind of work:
  // with a `max_size` of 1000, a compaction request passes 1000 and 0.
  const uint64_t max_size = compaction ? tracker.max_size.load() : 0;
  const uint64_t max_capacity = compaction ? 0 : tracker.max_capacity.load();
  spawn_maintenance(tracker.tasks, one_shot_maintenance(store, max_size, max_capacity, tracker.durable.load(),
                                                        provided_maintenance_progress()));
}

// The loops take their limits from `config` by value, so a later `set_maintenance_limits` does not
// reach them.
void start_store_maintenance(const std::shared_ptr<LocalImmutableStore>& store, const StoreConfig& config) {
  MaintenanceTasks& tasks = store->maintenance_tracker()->tasks;
  std::weak_ptr<ImmutableStore> weak = store;
  // A missing limit and a limit of 0 both mean no loop, so the dereference below always finds a
  // value.
  if (config.max_capacity.value_or(0) != 0) {
    spawn_maintenance(tasks, evictor_loop(weak, config.eviction_delay.value_or(kDefaultEvictionDelay),
                                          *config.max_capacity));
  }
  if (config.max_size.value_or(0) != 0) {
    spawn_maintenance(tasks, compactor_loop(weak, config.compaction_delay.value_or(kDefaultCompactionDelay),
                                            *config.max_size));
  }
}

Task<void> evictor_loop(std::weak_ptr<ImmutableStore> store, std::chrono::milliseconds delay, uint64_t max_capacity) {
  // The loop evicts down to the figure derived here, whereas a one-shot run passes its limit on
  // unchanged.
  const uint64_t capacity = evictor_capacity(max_capacity);
  VESK_LOG_DEBUG(kMaintenanceTarget, "Store evictor enforcing max capacity of {}", capacity);
  std::shared_ptr<MaintenanceProgress> no_progress;
  for (;;) {
    // The wait comes first, so nothing is evicted right at start.
    const bool resumed = co_await pause(delay);
    if (!resumed) break;
    auto held = store.lock();
    if (!held) break;
    auto evicted = co_await held->evict(capacity, no_progress);
    // A failed eviction does not end the loop: the next round tries again after the delay. A
    // failed compaction step, in contrast, ends `compactor_loop`.
    if (!evicted) VESK_LOG_WARN(kMaintenanceTarget, "Store evictor failed: {}", describe(evicted.error()));
  }
  VESK_LOG_DEBUG(kMaintenanceTarget, "Store evictor exiting");
}

Task<void> compactor_loop(std::weak_ptr<ImmutableStore> store, std::chrono::milliseconds delay, uint64_t max_size) {
  VESK_LOG_DEBUG(kMaintenanceTarget, "Store compactor enforcing max size of {}", max_size);
  std::optional<uint64_t> resume;
  // A run left partway has a resume point and goes on at once, without the first delay.
  if (auto held = store.lock()) resume = co_await held->compaction_resume_point();
  std::shared_ptr<MaintenanceProgress> no_progress;
  for (;;) {
    // The delay separates whole runs, not steps: while `resume` holds a value, the next step
    // follows directly.
    if (!resume) {
      const bool resumed = co_await pause(delay);
      if (!resumed) break;
    }
    auto held = store.lock();
    if (!held) break;
    CompactionStep step = co_await held->compact(max_size, resume, false, no_progress);
    if (!log_compaction_step(step)) break;
    resume = *step;
  }
  VESK_LOG_DEBUG(kMaintenanceTarget, "Store compactor exiting");
}

Task<void> one_shot_maintenance(std::weak_ptr<ImmutableStore> store, uint64_t max_size, uint64_t max_capacity,
                                bool durable, std::shared_ptr<MaintenanceProgress> progress) {
  // The strong pointer is held to the end here, so the store outlives the whole one-shot run.
  auto held = store.lock();
  if (!held) co_return;
  std::optional<uint64_t> resume = co_await held->compaction_resume_point();
  if (max_size != 0) {
    co_await compact_until_done(*held, max_size, resume, durable, progress);
    VESK_LOG_DEBUG(kMaintenanceTarget, "Store compactor done");
  }
  if (max_capacity != 0) {
    (void)co_await held->evict(max_capacity, progress);
    VESK_LOG_DEBUG(kMaintenanceTarget, "Store evictor done");
  }
}

}  // namespace vesk::storage
