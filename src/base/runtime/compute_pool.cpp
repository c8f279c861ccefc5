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

#include "base/allocator/allocator.h"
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
// Threads start when jobs need them, one at a time, up to the pool's size, and stay.
struct ComputeQueue {
  std::mutex lock;
  std::deque<ParkedThread::Job> jobs;  // waiting for a thread; empty while any thread is idle
  std::vector<ParkedThread*> idle;     // the most recently parked last, so that warm threads are reused
  uint64_t max_threads = 0;
  uint64_t threads = 0;
  // Started and not yet looking for work: a job queued meanwhile waits for it.
  bool starting = false;
  bool stopping = false;
  ThreadStarter starter;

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
};

namespace {

void run_compute_thread(const std::shared_ptr<ComputeQueue>& queue, uint64_t index);

// Starts the next thread; call with the lock held. Throws std::system_error when it cannot start.
void start_one_thread(const std::shared_ptr<ComputeQueue>& queue) {
  const uint64_t index = queue->threads;
  queue->starter(kComputeStackSize, [queue, index] { run_compute_thread(queue, index); });
  ++queue->threads;
  queue->starting = true;
}

// With the lock held, by a thread that has just started and taken a job: while jobs still wait, the
// next thread starts. A refused one is left: the queued jobs run on the threads there are.
void grow_for_backlog(const std::shared_ptr<ComputeQueue>& queue) {
  if (queue->jobs.empty() || queue->threads >= queue->max_threads) return;
  try {
    start_one_thread(queue);
  } catch (const std::system_error&) {
  }
}

// A queued job, or the one handed to the thread once it has parked; empty when the pool stops.
ParkedThread::Job next_job(const std::shared_ptr<ComputeQueue>& shared, ParkedThread& parked, bool first) {
  ComputeQueue& queue = *shared;
  {
    std::lock_guard guard(queue.lock);
    if (first) queue.starting = false;
    if (queue.stopping) return {};
    if (!queue.jobs.empty()) {
      ParkedThread::Job job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      if (first) grow_for_backlog(shared);
      return job;
    }
    queue.idle.push_back(&parked);
  }
  return parked.take();
}

void run_compute_thread(const std::shared_ptr<ComputeQueue>& queue, uint64_t index) {
  set_current_thread_name(compute_thread_name(index));
  ParkedThread parked;
  // The job that started the thread runs first: a thread starts when a job finds none idle, and
  // the job would otherwise wait out the heap reserve as well as the start.
  for (bool first = true; ParkedThread::Job job = next_job(queue, parked, first); first = false) {
    job();
    if (first) reserve_thread_heap();
  }
}

std::runtime_error build_failure(const std::system_error& error) {
  return std::runtime_error(std::string("Failed to build compute pool: ") + error.code().message());
}

}  // namespace

// The pool takes the thread starter of the thread that builds it; it starts no thread yet.
ComputePool::ComputePool(uint64_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->queue->max_threads = threads == 0 ? 1 : threads;
  impl_->queue->starter = current_thread_starter();
}

// The process's pool is never destroyed; a pool of a test lets its threads end after their job.
ComputePool::~ComputePool() { impl_->queue->stop(); }

// The first job starts the first thread; a pool whose first thread the system refuses throws
// "Failed to build compute pool: ..." without queueing the job, and the next job tries again. Once
// a thread runs, a thread refused later leaves the jobs to the threads there are.
void ComputePool::execute(std::function<void()> job) {
  const std::shared_ptr<ComputeQueue>& shared = impl_->queue;
  ComputeQueue& queue = *shared;
  ParkedThread* parked = nullptr;
  {
    std::lock_guard guard(queue.lock);
    if (queue.threads == 0) {
      try {
        start_one_thread(shared);
      } catch (const std::system_error& error) {
        throw build_failure(error);
      }
    }
    if (queue.idle.empty()) {
      queue.jobs.push_back(std::move(job));
      if (!queue.starting) grow_for_backlog(shared);
      return;
    }
    parked = queue.idle.back();
    queue.idle.pop_back();
  }
  parked->hand(std::move(job));
}

uint64_t ComputePool::threads() const { return impl_->queue->max_threads; }

uint64_t compute_thread_count() {
  return pool_size_from_env("VESK_COMPUTE_THREADS", compute_thread_budget().compute);
}

ComputePool& compute_pool() {
  static ComputePool* pool = new ComputePool(compute_thread_count());
  return *pool;
}

namespace detail {
namespace {

// Resumes the task that waits for a compute job on its own executor, through the runtime's hand-back.
template <class Handler>
void resume_task(HandBack& hand_back, asio::associated_executor_t<Handler> executor, std::shared_ptr<Handler> resume) {
  hand_back.push([executor = std::move(executor), handler = std::move(resume)]() mutable {
    asio::dispatch(executor, [handler = std::move(handler)]() mutable { std::move(*handler)(); });
  }, HandBack::From::kCompute);
}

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
    resume_task(*hand_back, std::move(executor), std::move(resume));
  }
};

}  // namespace

// A pool that cannot start its first thread fails the job: the task resumes with the pool's error.
asio::awaitable<void> run_compute_erased(std::function<void()>& job) {
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  ComputePool& pool = compute_pool();
  auto runtime = runtime_handle();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto resume = std::make_shared<Handler>(std::move(handler));
        try {
          pool.execute(ComputeJob<Handler>{runtime->impl().hand_back,
                                           std::make_shared<RunningCount::Guard>(runtime->impl().frame_jobs), context,
                                           &job, &error, executor, resume});
        } catch (const std::runtime_error&) {
          error = std::current_exception();
          resume_task(*runtime->impl().hand_back, executor, resume);
        }
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace detail
}  // namespace vesk::base
