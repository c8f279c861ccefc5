// Hops from a task to the runtime's blocking pool (file-system calls, locks, other blocking work) and
// back. The job sees the task's context; what it throws is rethrown in the awaiting task.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace vesk::base {
class BlockingLanes;

namespace detail {
// `behind`: the job waits behind every other job queued on the pool (BlockingPool::submit_behind).
asio::awaitable<void> run_blocking_erased(std::function<void()>& job, bool behind = false);
// The same on `lanes` of the pool (BlockingLanes).
asio::awaitable<void> run_blocking_erased_on(std::function<void()>& job, BlockingLanes& lanes);

// `run` awaits the type-erased job on the pool as the caller chose.
template <class F, class Run>
asio::awaitable<std::invoke_result_t<F&>> run_blocking_with(F fn, Run run) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    std::function<void()> job = [&fn] { fn(); };
    co_await run(job);
  } else {
    std::optional<R> out;
    std::function<void()> job = [&fn, &out] { out.emplace(fn()); };
    co_await run(job);
    co_return std::move(*out);
  }
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking_in_turn(F fn, bool behind) {
  return run_blocking_with(std::move(fn), [behind](std::function<void()>& job) { return run_blocking_erased(job, behind); });
}
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  return detail::run_blocking_in_turn(std::move(fn), false);
}

// The same for work nothing waits for soon (a preload beside a call's steps): a thread takes the job
// only while no job submitted otherwise waits, so that those steps do not queue behind it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking_behind(F fn) {
  return detail::run_blocking_in_turn(std::move(fn), true);
}

// The same on `lanes` (base/runtime/blocking_lanes.h): for short jobs of one kind that come many at
// once and never wait for one another. `lanes` outlives the call.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking_in(BlockingLanes& lanes, F fn) {
  return detail::run_blocking_with(std::move(fn),
                                   [&lanes](std::function<void()>& job) { return detail::run_blocking_erased_on(job, lanes); });
}

// Runs `job` on the blocking pool with the caller's context; nobody waits for it.
void spawn_blocking(std::function<void()> job);
// The same, behind the other jobs as run_blocking_behind.
void spawn_blocking_behind(std::function<void()> job);

}  // namespace vesk::base
