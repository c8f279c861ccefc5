// Hops from a task to the runtime's blocking pool (file-system calls, locks, other blocking work) and
// back. The job sees the task's context; what it throws is rethrown in the awaiting task.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace vesk::base {
namespace detail {
asio::awaitable<void> run_blocking_erased(std::function<void()>& job);
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    std::function<void()> job = [&fn] { fn(); };
    co_await detail::run_blocking_erased(job);
  } else {
    std::optional<R> out;
    std::function<void()> job = [&fn, &out] { out.emplace(fn()); };
    co_await detail::run_blocking_erased(job);
    co_return std::move(*out);
  }
}

// Runs `job` on the blocking pool with the caller's context; nobody waits for it.
void spawn_blocking(std::function<void()> job);

}  // namespace vesk::base
