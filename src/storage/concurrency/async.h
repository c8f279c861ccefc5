// The asynchronous building blocks of the content store: coroutine tasks, hops to the compute and
// blocking pools that survive a failing job, and a one-shot signal. Every type here is safe to use
// from any thread; waiters resume on the executor they were waiting on.
#pragma once

// Standard headers first: asio decides how it allocates from what they define, and every
// translation unit must decide the same way.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/blocking.h"
#include "base/runtime/compute_pool.h"

namespace vesk::storage {

template <class T>
using Task = asio::awaitable<T>;

// Runs `fn` on the compute pool (chunking, codecs, large hashing) or the blocking pool (file work)
// and resumes the awaiting task with its result, or with nothing when the job failed abnormally.
template <class F, class R = std::invoke_result_t<F&>>
Task<std::optional<R>> run_compute(F fn) {
  try {
    co_return co_await base::run_compute(std::move(fn));
  } catch (...) {
    co_return std::nullopt;
  }
}

template <class F, class R = std::invoke_result_t<F&>>
Task<std::optional<R>> run_blocking(F fn) {
  try {
    co_return co_await base::run_blocking(std::move(fn));
  } catch (...) {
    co_return std::nullopt;
  }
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

}  // namespace vesk::storage
