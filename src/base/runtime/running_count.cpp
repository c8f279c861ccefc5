/*
 * Guards raise and lower a shared count under its lock; each decrease wakes the waiters to recheck
 * it.
 */
#include "base/runtime/running_count.h"

#include <utility>

namespace vesk::base::detail {

RunningCount::Guard::Guard(std::shared_ptr<RunningCount> count) : count_(std::move(count)) {
  std::lock_guard guard(count_->lock_);
  ++count_->running_;
}

RunningCount::Guard::~Guard() {
  // Moving a guard leaves its pointer null, so one count is never taken off twice.
  if (count_ == nullptr) return;
  {
    std::lock_guard guard(count_->lock_);
    --count_->running_;
  }
  count_->ended_.notify_all();
}

bool RunningCount::wait_until_at_most(uint64_t left, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  // With `deadline` already past, this still returns true if `running_ <= left`.
  return ended_.wait_until(guard, deadline, [this, left] { return running_ <= left; });
}

}  // namespace vesk::base::detail
