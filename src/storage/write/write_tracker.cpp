/*
 * Runs writes as detached tasks over a shared state that holds their count, the first error and
 * the waiters. The count rises when a write is handed over and falls at its end; await_all sleeps
 * until it is zero, then takes the error.
 */
#include "storage/write/write_tracker.h"

#include "base/runtime/spawn.h"

namespace vesk::storage {

void WriteTracker::spawn(Task<StorageResult<void>> write) {
  // Counted before the task starts, so that await_all cannot see zero with a write just handed
  // over.
  state_->in_flight.fetch_add(1, std::memory_order_relaxed);
  base::spawn_detached(track(state_, std::move(write)));
}

Task<void> WriteTracker::track(std::shared_ptr<State> state, Task<StorageResult<void>> write) {
  std::optional<TracedStorageError> failure;
  try {
    auto result = co_await std::move(write);
    if (!result) failure = std::move(result.error());
  } catch (...) {
    failure = new_storage_internal_error("task failure");
  }
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(state->mutex);
    if (failure && !state->first_error) state->first_error = std::move(failure);
    // Lowered under the mutex, so that await_all either sees zero or has its waiter listed before
    // the last write ends. From 2 to 1 nobody is woken; from 1 to 0 the waiters are taken, and
    // called after the lock is let go.
    if (state->in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1) woken.swap(state->waiters);
  }
  for (auto& wake : woken) wake();
}

TrackerHandle new_write_tracker() { return std::make_shared<WriteTracker>(); }

TrackerHandle new_write_tracker_with_observer(std::shared_ptr<WriteObserver> observer) {
  return std::make_shared<WriteTracker>(std::move(observer));
}

TrackerHandle new_write_tracker_sharing_observer(const WriteTracker& other) {
  return std::make_shared<WriteTracker>(other.observer());
}

Task<StorageResult<void>> await_all(TrackerHandle tracker) {
  // With a single handle nobody else can add writes during the wait. Running writes hold the
  // state, not the tracker, so they do not count.
  if (tracker.use_count() != 1) {
    tracker.reset();
    co_return std::unexpected(new_storage_internal_error("WriteTracker::await_all called while another Arc handle is live"));
  }
  std::shared_ptr<WriteTracker::State> state = tracker->state_;
  auto arm = [state](std::function<void()> wake) {
    std::unique_lock lock(state->mutex);
    if (state->in_flight.load(std::memory_order_acquire) == 0) {
      lock.unlock();
      wake();
      return;
    }
    state->waiters.push_back(std::move(wake));
  };
  co_await suspend_until_woken(std::move(arm));
  std::optional<TracedStorageError> failure;
  {
    std::lock_guard lock(state->mutex);
    failure = std::exchange(state->first_error, std::nullopt);
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

void fragment_stored(const WriteTracker& tracker, const Fragment& header, bool existed) {
  if (tracker.observer()) tracker.observer()->fragment_stored(header, existed);
}

}  // namespace vesk::storage
