#include "storage/concurrency/async.h"

#include "storage/compress/compute_threads.h"

namespace vesk::storage {

asio::thread_pool& compute_pool() {
  static auto* pool = new asio::thread_pool(compute_threads());
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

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
    if (fired_) {
      lock.unlock();
      wake();
      return;
    }
    waiters_.push_back(std::move(wake));
  };
  co_await suspend_until_woken(std::move(arm));
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::move(other.semaphore_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void SemaphorePermit::release() {
  if (semaphore_ && count_ > 0) semaphore_->release(count_);
  semaphore_.reset();
  count_ = 0;
}

Task<SemaphorePermit> AsyncSemaphore::acquire(uint64_t count) {
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty() && available_ >= count) {
      available_ -= count;
      granted = true;
    }
  }
  if (!granted) {
    auto arm = [this, count](std::function<void()> wake) {
      std::unique_lock lock(mutex_);
      if (waiters_.empty() && available_ >= count) {
        available_ -= count;
        lock.unlock();
        wake();
        return;
      }
      waiters_.push_back(Waiter{count, std::move(wake)});
    };
    co_await suspend_until_woken(std::move(arm));
  }
  co_return SemaphorePermit(shared_from_this(), count);
}

void AsyncSemaphore::release(uint64_t count) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mutex_);
    available_ += count;
    while (!waiters_.empty() && waiters_.front().count <= available_) {
      available_ -= waiters_.front().count;
      woken.push_back(std::move(waiters_.front().wake));
      waiters_.pop_front();
    }
  }
  for (auto& wake : woken) wake();
}

uint64_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace vesk::storage
