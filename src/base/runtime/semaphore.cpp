#include "base/runtime/semaphore.h"

#include <mutex>

#include "base/runtime/wait_queue.h"

namespace vesk::base {

struct Semaphore::State {
  mutable std::mutex lock;
  size_t permits = 0;
  detail::RingQueue<detail::WaitEntryPtr> waiters;

  // Hands free permits to the waiters at the front, in order; call with the lock held.
  void grant_front() {
    while (!waiters.empty() && waiters.front()->request <= permits) {
      permits -= waiters.front()->request;
      auto entry = std::move(waiters.front());
      waiters.pop_front();
      detail::wake_entry(entry);
    }
  }

  void release(size_t count) {
    std::lock_guard guard(lock);
    permits += count;
    grant_front();
  }

  void cancel(const detail::WaitEntryPtr& entry) {
    std::lock_guard guard(lock);
    if (entry->done) return;
    waiters.erase(entry);
    detail::wake_entry(entry, asio::error::operation_aborted);
    grant_front();
  }
};

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (state_ != nullptr && count_ > 0) static_cast<Semaphore::State*>(state_.get())->release(count_);
  count_ = 0;
}

Semaphore::Semaphore(size_t permits) : state_(std::make_shared<State>()) { state_->permits = permits; }

Semaphore::~Semaphore() = default;

asio::awaitable<SemaphorePermit> Semaphore::acquire(size_t count) {
  if (auto permit = try_acquire(count)) co_return std::move(*permit);
  auto state = state_;
  // Built apart from the co_await: g++ 12 may destroy lambda temporaries of a co_await twice.
  auto waiting = detail::suspend_until_woken(
      state->lock, count,
      [&state, count](const detail::WaitEntryPtr& entry) {
        if (state->waiters.empty() && state->permits >= count) {
          state->permits -= count;
          return true;
        }
        state->waiters.push_back(entry);
        return false;
      },
      [state](const detail::WaitEntryPtr& entry) { state->cancel(entry); });
  co_await std::move(waiting);
  co_return SemaphorePermit(state, count);
}

std::optional<SemaphorePermit> Semaphore::try_acquire(size_t count) {
  std::lock_guard guard(state_->lock);
  if (!state_->waiters.empty() || state_->permits < count) return std::nullopt;
  state_->permits -= count;
  return SemaphorePermit(state_, count);
}

void Semaphore::add_permits(size_t count) { state_->release(count); }

size_t Semaphore::available_permits() const {
  std::lock_guard guard(state_->lock);
  return state_->permits;
}

}  // namespace vesk::base

namespace vesk::base {

size_t Semaphore::waiters() const {
  std::lock_guard guard(state_->lock);
  return state_->waiters.size();
}

}  // namespace vesk::base
