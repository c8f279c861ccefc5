// The runtime's blocking pool: threads started on demand up to a maximum, each ending after 10
// seconds without work. Jobs run in submission order as threads free up, those submitted behind the
// others once no other job waits. Thread-safe. Internal to the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/runtime/thread_start.h"

namespace vesk::base::detail {

class BlockingPool {
 public:
  // `on_thread_start` runs first on every new thread (naming, runtime marker).
  BlockingPool(uint64_t max_threads, std::chrono::steady_clock::duration keep_alive,
               std::function<void()> on_thread_start, ThreadStarter start_thread = start_detached_thread);
  ~BlockingPool();

  // Queues `job`; false when the pool has stopped or the thread the job needs cannot start: the job
  // is then dropped without running, and the pool is as it was before the call.
  [[nodiscard]] bool submit(std::move_only_function<void()> job);
  // The same for a job that is to wait behind every job `submit` queued: a thread takes it only while
  // no such job waits. For work nothing waits for soon, so that the short steps of a call do not
  // queue behind it.
  [[nodiscard]] bool submit_behind(std::move_only_function<void()> job);
  // Starts `count` threads (at most the maximum) ahead of any job, unless one runs or starts
  // already, so that the first jobs find them started: this call starts the first, and each started
  // thread the next, so that the caller waits for one start only. The threads park idle and end after
  // their keep-alive like any others. A refused thread, and those after it, are left to the jobs to
  // start.
  void start_first_threads(uint64_t count);
  // Stops taking jobs, drops queued ones and waits at most `timeout` for running ones; threads still
  // busy after that finish on their own.
  void shutdown(std::chrono::nanoseconds timeout);
  uint64_t max_threads() const;
  uint64_t live_threads() const;

  struct State;

 private:
  bool submit_in_turn(std::move_only_function<void()> job, bool behind);

  std::shared_ptr<State> state_;
};

}  // namespace vesk::base::detail
