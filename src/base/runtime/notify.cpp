/*
 * Keeps waiters in a queue beside a single stored wake-up, both under one lock, so a notification
 * either finds a waiter or leaves the flag for the next wait to consume.
 */
#include "base/runtime/notify.h"

#include <mutex>

#include "base/runtime/wait_queue.h"

namespace vesk::base {

struct Notify::State {
  std::mutex lock;
  bool stored = false;
  detail::RingQueue<detail::WaitEntryPtr> waiters;
};

Notify::Notify() : state_(std::make_shared<State>()) {}
Notify::~Notify() = default;

asio::awaitable<void> Notify::notified() {
  // This reference keeps the lock and queue alive if the Notify is destroyed during the wait.
  auto state = state_;
  // Built apart from the co_await: g++ 12 may destroy lambda temporaries of a co_await twice.
  auto waiting = detail::suspend_until_woken(
      state->lock, 0,
      [&state](const detail::WaitEntryPtr& entry) {
        if (std::exchange(state->stored, false)) return true;
        state->waiters.push_back(entry);
        return false;
      },
      [state](const detail::WaitEntryPtr& entry) {
        std::lock_guard guard(state->lock);
        if (entry->done) return;
        state->waiters.erase(entry);
        detail::wake_entry(entry, asio::error::operation_aborted);
      });
  co_await std::move(waiting);
}

void Notify::notify_one() {
  std::lock_guard guard(state_->lock);
  if (state_->waiters.empty()) {
    // A flag, not a count: three calls with nobody waiting let only one later wait through.
    state_->stored = true;
    return;
  }
  auto entry = std::move(state_->waiters.front());
  state_->waiters.pop_front();
  detail::wake_entry(entry);
}

void Notify::notify_waiters() {
  std::lock_guard guard(state_->lock);
  for (size_t i = 0; i < state_->waiters.size(); ++i) detail::wake_entry(state_->waiters[i]);
  state_->waiters.clear();
}

}  // namespace vesk::base
