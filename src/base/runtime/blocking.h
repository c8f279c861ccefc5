// Hops from a task to the runtime's blocking pool (file-system calls, locks, other blocking work) and
// back. The job sees the task's context; what it throws is rethrown in the awaiting task.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace vesk::base {
namespace detail {
asio::awaitable<void> run_blocking_erased(std::function<void()>& job);
}  // namespace detail

// Runs every job on the blocking pool at once and resumes once the last has ended; what the first
// failing job threw is rethrown. Like run_blocking, the wait is never cut short by an abort of the
// awaiting task, so the jobs may write into that task's memory.
asio::awaitable<void> run_blocking_each(std::vector<std::function<void()>> jobs);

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
