// The process-wide task runtime: worker threads that run coroutines and a blocking pool, both growing
// on demand up to their budgets (worker_growth.h), built at the first runtime_handle(), stopped by
// shutdown_global_runtime(); a process that exits with the runtime running has its threads stopped
// by an exit handler, before the static objects its tasks use are destroyed. Every function here is
// safe from any thread unless noted.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/runtime/task_context.h"

namespace vesk::base {

class Runtime;
// A shared reference to the runtime; keeps it alive but does not keep it running after shutdown.
using RuntimeHandle = std::shared_ptr<Runtime>;

class Runtime {
 public:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  ~Runtime();

  // The worker pool's executor, without a context attached.
  asio::any_io_executor executor() const;
  uint64_t worker_threads() const;  // the most workers it starts, as the blocking pool's maximum below
  uint64_t max_blocking_threads() const;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The runtime, built on first use; from a runtime thread the runtime running it, without a lock.
RuntimeHandle runtime_handle();
// True on the runtime's worker and blocking threads (where blocking waits for tasks are forbidden).
bool on_runtime_thread();

// Waits for the background tasks, stops the workers (unfinished tasks are dropped) and waits at most
// `timeout` for blocking threads. The next runtime_handle() builds a new runtime. Never call it from a
// runtime thread.
void shutdown_global_runtime(std::chrono::nanoseconds timeout);

namespace detail {
void block_on_erased(asio::awaitable<void> work);
}  // namespace detail

// Runs `work` on the runtime, carrying the caller's context, and blocks the calling thread until it
// ends; rethrows what it threw. Refuses (throws std::logic_error) on a runtime thread.
template <class T>
T block_on(asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    detail::block_on_erased(std::move(work));
  } else {
    std::optional<T> out;
    detail::block_on_erased(
        [](asio::awaitable<T> inner, std::optional<T>& slot) -> asio::awaitable<void> {
          slot.emplace(co_await std::move(inner));
        }(std::move(work), out));
    return std::move(*out);
  }
}

// Runs `work` as a background task (carrying the caller's context) that shutdown waits for.
void spawn_background(asio::awaitable<void> work);
// The same with the context `context` (an empty one: work that must not keep a call alive).
void spawn_background(TaskContext context, asio::awaitable<void> work);
// Completes when every background task spawned before the call has ended.
asio::awaitable<void> join_background_tasks();

}  // namespace vesk::base
