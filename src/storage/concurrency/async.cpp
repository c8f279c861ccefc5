/*
 * Releases waiting coroutines once, calling their wake functions outside the lock.
 */
#include "storage/concurrency/async.h"


namespace vesk::storage {

void Signal::fire() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    waiters.swap(waiters_);
  }
  for (auto& wake : waiters) wake();
}

bool Signal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

size_t Signal::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

Task<void> Signal::wait() {
  if (fired()) co_return;
  auto arm = [this](std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    // Checked again under the lock that guards the list: a fire() between the first check and this
    // point would otherwise leave the waiter asleep for good.
    if (fired_) {
      lock.unlock();
      wake();
      return;
    }
    waiters_.push_back(std::move(wake));
  };
  co_await suspend_until_woken(std::move(arm));
}

}  // namespace vesk::storage
