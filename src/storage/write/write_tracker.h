// Background fragment writes of one operation: writes handed to the tracker run as detached tasks,
// the tracker counts them, keeps the first failure, and `await_all` waits once for all of them. An
// optional observer hears of every fragment stored through the tracker. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/concurrency/async.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/storage_error.h"

namespace vesk::storage {

// Hears of fragments stored through a tracker: the 16-byte header and whether it already existed.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void notify_first(const Fragment& value, bool flag) = 0;
  virtual void notify_second(const Fragment& value, bool flag) = 0;
  virtual void fragment_stored(const Fragment& header, bool existed) = 0;
};

class WriteTracker {
 public:
  WriteTracker() : state_(std::make_shared<State>()) {}
  explicit WriteTracker(std::shared_ptr<WriteObserver> observer)
      : state_(std::make_shared<State>()), observer_(std::move(observer)) {}

  // Counts the write and starts it as a detached task carrying the caller's context.
  void spawn(Task<StorageResult<void>> write);
  uint64_t in_flight() const { return state_->in_flight.load(std::memory_order_acquire); }
  const std::shared_ptr<WriteObserver>& observer() const { return observer_; }

 private:
  struct State {
    std::atomic<uint64_t> in_flight{0};
    std::mutex mutex;
    std::optional<TracedStorageError> first_error;
    std::vector<std::function<void()>> waiters;
  };

  static Task<void> track(std::shared_ptr<State> state, Task<StorageResult<void>> write);
  friend Task<StorageResult<void>> await_all(std::shared_ptr<WriteTracker> tracker);

  std::shared_ptr<State> state_;
  std::shared_ptr<WriteObserver> observer_;
};

using TrackerHandle = std::shared_ptr<WriteTracker>;

TrackerHandle new_write_tracker();
TrackerHandle new_write_tracker_with_observer(std::shared_ptr<WriteObserver> observer);
TrackerHandle new_write_tracker_sharing_observer(const WriteTracker& other);

// Waits for every background write; the first failure, if any. Refused while another handle of the
// tracker is alive.
Task<StorageResult<void>> await_all(TrackerHandle tracker);

void fragment_stored(const WriteTracker& tracker, const Fragment& header, bool existed);

}  // namespace vesk::storage
