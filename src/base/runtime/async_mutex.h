// An async mutex and reader-writer lock for tasks, first-in first-out (a waiting writer holds back
// later readers). Guards release on destruction. Thread-safe. Never hold one across a wait for a task
// that needs it.
#pragma once

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"

namespace vesk::base {

class AsyncMutex {
 public:
  using Guard = SemaphorePermit;

  AsyncMutex() : permits_(1) {}
  asio::awaitable<Guard> lock() { return permits_.acquire(1); }
  std::optional<Guard> try_lock() { return permits_.try_acquire(1); }
  size_t waiters() const { return permits_.waiters(); }

 private:
  Semaphore permits_;
};

class AsyncRwLock {
 public:
  using Guard = SemaphorePermit;
  static constexpr size_t kMaxReaders = size_t{1} << 30;

  AsyncRwLock() : permits_(kMaxReaders) {}
  asio::awaitable<Guard> read() { return permits_.acquire(1); }
  asio::awaitable<Guard> write() { return permits_.acquire(kMaxReaders); }
  std::optional<Guard> try_read() { return permits_.try_acquire(1); }
  std::optional<Guard> try_write() { return permits_.try_acquire(kMaxReaders); }
  size_t waiters() const { return permits_.waiters(); }

 private:
  Semaphore permits_;
};

}  // namespace vesk::base
