#include "base/runtime/compute_pool.h"

#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/parked_thread.h"
#include "base/runtime/runtime_internal.h"
#include "base/runtime/task_context.h"
#include "base/runtime/thread_budget.h"
#include "base/runtime/thread_name.h"
#include "base/runtime/thread_start.h"

namespace vesk::base {

using detail::ParkedThread;

// What the pool's threads take their jobs from, shared by the pool and each of its threads, so that
// a thread never outlives it. A thread that finds no job parks itself until one is handed to it.
struct ComputeQueue {
  std::mutex lock;
  std::deque<ParkedThread::Job> jobs;  // waiting for a thread; empty while any thread is idle
  std::vector<ParkedThread*> idle;     // the most recently parked last, so that warm threads are reused
  bool stopping = false;

  void stop() {
    std::vector<ParkedThread*> woken;
    {
      std::lock_guard guard(lock);
      stopping = true;
      jobs.clear();
      woken.swap(idle);
    }
    for (ParkedThread* parked : woken) parked->hand(nullptr);
  }
};

struct ComputePool::Impl {
  std::shared_ptr<ComputeQueue> queue = std::make_shared<ComputeQueue>();
  uint64_t threads = 0;
};

namespace {

// A queued job, or the one handed to the thread once it has parked; empty when the pool stops.
ParkedThread::Job next_job(ComputeQueue& queue, ParkedThread& parked) {
  {
    std::lock_guard guard(queue.lock);
    if (queue.stopping) return {};
    if (!queue.jobs.empty()) {
      ParkedThread::Job job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      return job;
    }
    queue.idle.push_back(&parked);
  }
  return parked.take();
}

void run_compute_thread(const std::shared_ptr<ComputeQueue>& queue, uint64_t index) {
  set_current_thread_name(compute_thread_name(index));
  ParkedThread parked;
  while (ParkedThread::Job job = next_job(*queue, parked)) job();
}

}  // namespace

// A pool whose threads cannot all start is not built: the threads already started end on their own
// (the constructor throws "Failed to build compute pool: ...").
ComputePool::ComputePool(uint64_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->threads = threads == 0 ? 1 : threads;
  const ThreadStarter& start_thread = current_thread_starter();
  for (uint64_t i = 0; i < impl_->threads; ++i) {
    try {
      start_thread(kComputeStackSize, [queue = impl_->queue, i] { run_compute_thread(queue, i); });
    } catch (const std::system_error& error) {
      impl_->queue->stop();
      throw std::runtime_error(std::string("Failed to build compute pool: ") + error.code().message());
    }
  }
}

// The process's pool is never destroyed; a pool of a test lets its threads end after their job.
ComputePool::~ComputePool() { impl_->queue->stop(); }

void ComputePool::execute(std::function<void()> job) {
  ComputeQueue& queue = *impl_->queue;
  ParkedThread* parked = nullptr;
  {
    std::lock_guard guard(queue.lock);
    if (queue.idle.empty()) {
      queue.jobs.push_back(std::move(job));
      return;
    }
    parked = queue.idle.back();
    queue.idle.pop_back();
  }
  parked->hand(std::move(job));
}

uint64_t ComputePool::threads() const { return impl_->threads; }

uint64_t compute_thread_count() {
  return pool_size_from_env("VESK_COMPUTE_THREADS", compute_thread_budget().compute);
}

ComputePool& compute_pool() {
  static ComputePool* pool = new ComputePool(compute_thread_count());
  return *pool;
}

namespace detail {
namespace {

// A compute job and the resumption of its task. The pool outlives every runtime, so the job keeps
// its runtime's hand-back (which keeps the io_context), declared first so that it is released last,
// as the resumption is handed back there; the job counts as touching its task's frame until it is gone.
template <class Handler>
struct ComputeJob {
  std::shared_ptr<HandBack> hand_back;
  std::shared_ptr<RunningCount::Guard> counted;
  TaskContext context;
  std::function<void()>* job;
  std::exception_ptr* error;
  asio::associated_executor_t<Handler> executor;
  std::shared_ptr<Handler> resume;

  void operator()() {
    {
      TaskContextScope scope(context);
      try {
        (*job)();
      } catch (...) {
        *error = std::current_exception();
      }
    }
    hand_back->push([executor = std::move(executor), handler = std::move(resume)]() mutable {
      asio::dispatch(executor, [handler = std::move(handler)]() mutable { std::move(*handler)(); });
    }, HandBack::From::kCompute);
  }
};

}  // namespace

asio::awaitable<void> run_compute_erased(std::function<void()>& job) {
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  // Built before the hop: a pool that fails to build throws here, in the task, not in the initiation.
  ComputePool& pool = compute_pool();
  auto runtime = runtime_handle();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        pool.execute(ComputeJob<Handler>{runtime->impl().hand_back,
                                         std::make_shared<RunningCount::Guard>(runtime->impl().frame_jobs), context,
                                         &job, &error, executor, std::make_shared<Handler>(std::move(handler))});
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace detail
}  // namespace vesk::base
