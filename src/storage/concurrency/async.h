// The asynchronous building blocks of the content store: coroutine tasks, hops to the compute and
// blocking pools, detached spawns, a one-shot signal and a FIFO counting semaphore. Every type here is
// safe to use from any thread; waiters resume on the executor they were waiting on.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::storage {

template <class T>
using Task = asio::awaitable<T>;

// The pools that take processor-heavy work (chunking, codecs, large hashing) and blocking file work
// off the workers. They live until the process ends.
asio::thread_pool& compute_pool();
asio::thread_pool& blocking_pool();

namespace detail {

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with the result, or
// with nothing when the job failed abnormally (it threw) and so never answered.
template <class F, class R = std::invoke_result_t<F&>>
Task<std::optional<R>> run_on(asio::thread_pool& pool, F fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
      [&pool, fn = std::move(fn)](auto handler) mutable {
        asio::post(pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::optional<R> result;
          try {
            result.emplace(fn());
          } catch (...) {
            result.reset();
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [result = std::move(result), handler = std::move(handler)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace detail

template <class F>
auto run_compute(F fn) {
  return detail::run_on(compute_pool(), std::move(fn));
}

template <class F>
auto run_blocking(F fn) {
  return detail::run_on(blocking_pool(), std::move(fn));
}

// Starts `task` on the current executor without waiting for it.
inline Task<void> spawn_detached(Task<void> task) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(task), asio::detached);
}

// Waits on the awaiting coroutine's executor until `arm` calls the wake function it is given.
template <class Arm>
Task<void> suspend_until_woken(Arm arm) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [arm = std::move(arm)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        arm([executor, shared]() mutable {
          asio::post(executor, [shared]() mutable { std::move(*shared)(); });
        });
      },
      asio::use_awaitable);
}

// A one-shot completion signal: firing it releases every present and later waiter.
class Signal {
 public:
  void fire();
  bool fired() const;
  // How many tasks wait for the signal right now.
  size_t waiting() const;
  Task<void> wait();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::vector<std::function<void()>> waiters_;
};

class AsyncSemaphore;

// Permits of an AsyncSemaphore, handed back when the permit is dropped.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<AsyncSemaphore> semaphore, uint64_t count)
      : semaphore_(std::move(semaphore)), count_(count) {}
  SemaphorePermit(SemaphorePermit&& other) noexcept
      : semaphore_(std::move(other.semaphore_)), count_(std::exchange(other.count_, 0)) {}
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit() { release(); }

  uint64_t count() const { return count_; }
  void release();

 private:
  std::shared_ptr<AsyncSemaphore> semaphore_;
  uint64_t count_ = 0;
};

// A counting semaphore that serves waiters in arrival order: a large request at the head holds back
// later, smaller ones until it can be granted whole.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  explicit AsyncSemaphore(uint64_t permits) : available_(permits) {}

  Task<SemaphorePermit> acquire(uint64_t count);
  void release(uint64_t count);
  uint64_t available() const;
  size_t waiting() const;

 private:
  struct Waiter {
    uint64_t count;
    std::function<void()> wake;
  };

  mutable std::mutex mutex_;
  uint64_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace vesk::storage
