// An async counting semaphore, strictly first-in first-out: a waiter asking for more permits than are
// free holds back everyone behind it. Permits can be added at any time. Thread-safe; a permit returns
// its count when dropped. A cancelled acquire takes nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

namespace vesk::base {

class Semaphore;

// Holds `count` permits of a semaphore until destroyed (or forgotten). Movable.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  size_t count() const { return count_; }
  // Keeps the permits taken for good.
  void forget() { count_ = 0; }

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<void> state, size_t count) : state_(std::move(state)), count_(count) {}
  void release();
  std::shared_ptr<void> state_;
  size_t count_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits in line until `count` permits are free and takes them.
  asio::awaitable<SemaphorePermit> acquire(size_t count = 1);
  // Takes `count` permits when they are free and nobody waits; else none.
  std::optional<SemaphorePermit> try_acquire(size_t count = 1);
  void add_permits(size_t count);
  size_t available_permits() const;
  // How many acquires are waiting in line.
  size_t waiters() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::base
