// What the runtime's own .cpp files share: the runtime's parts and the executor a task runs on.
// Internal (pulls in asio's io_context).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "base/runtime/blocking_pool.h"
#include "base/runtime/hand_back.h"
#include "base/runtime/running_count.h"
#include "base/runtime/runtime.h"
#include "base/runtime/task_context.h"
#include "base/runtime/task_registry.h"
#include "base/runtime/worker_growth.h"

namespace vesk::base {
namespace detail {
struct BlockedWait;
}  // namespace detail

// The workers' io_context, which can also destroy the handlers of unfinished tasks once the workers
// have stopped: their frames hold runtime handles, so the runtime would otherwise keep itself alive.
// It also holds the workers' growth, which whatever can post into the context can reach.
class RuntimeContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  // Shuts every service down; handlers queued afterwards are destroyed with the context.
  void drop_pending_handlers() { shutdown(); }

  std::optional<detail::WorkerGrowth> growth;
};

struct Runtime::Impl {
  // Shared so that blocking jobs still running after shutdown can post into it safely.
  std::shared_ptr<RuntimeContext> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // The workers started so far; once closed (by a stop), none is added.
  std::mutex workers_lock;
  std::vector<std::thread> workers;
  bool workers_closed = false;
  std::unique_ptr<detail::BlockingPool> blocking;
  // Where the pools hand their jobs' resumptions back to the workers.
  std::shared_ptr<detail::HandBack> hand_back;
  // The most workers the runtime starts.
  uint64_t worker_count = 0;
  // Threads outside the runtime blocked on its work: when the runtime stops first, their work will
  // never end, so the stop fails their waits instead of leaving them blocked forever.
  std::mutex waits_lock;
  bool stopped = false;
  std::vector<std::weak_ptr<detail::BlockedWait>> waits;
  // The tasks that have not ended, which a stop cancels once the workers have ended.
  std::shared_ptr<detail::TaskRegistry> tasks = std::make_shared<detail::TaskRegistry>();
  // The workers still in the io_context's run, which the stop at exit waits for a bounded time.
  std::shared_ptr<detail::RunningCount> running_workers = std::make_shared<detail::RunningCount>();
  // Set by the stop at exit: a worker that leaves the io_context then waits for the process to end
  // instead of ending its thread, whose per-thread state of other libraries (OpenSSL's error queue)
  // would otherwise be lost once their own exit cleanup has run.
  std::shared_ptr<std::atomic<bool>> park_at_exit = std::make_shared<std::atomic<bool>>(false);
  // The pool jobs that touch their task's frame, which a stop lets end before it destroys frames.
  std::shared_ptr<detail::RunningCount> frame_jobs = std::make_shared<detail::RunningCount>();
};

namespace detail {
// A fresh strand of the runtime's workers with `context` installed on every resumption.
asio::any_io_executor task_executor(const RuntimeHandle& runtime, TaskContext context);
}  // namespace detail

}  // namespace vesk::base
