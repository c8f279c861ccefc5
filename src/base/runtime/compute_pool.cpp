#include "base/runtime/compute_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/task_context.h"
#include "base/runtime/thread_budget.h"
#include "base/runtime/thread_name.h"

namespace vesk::base {

struct ComputePool::Impl {
  std::mutex lock;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> jobs;
  uint64_t threads = 0;
};

namespace {

struct ThreadStart {
  ComputePool::Impl* pool;
  uint64_t index;
};

void* run_compute_thread(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  ComputePool::Impl* pool = start->pool;
  set_current_thread_name(compute_thread_name(start->index));
  delete start;
  std::unique_lock guard(pool->lock);
  for (;;) {
    pool->work_ready.wait(guard, [&] { return !pool->jobs.empty(); });
    auto job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    guard.unlock();
    job();
    job = nullptr;
    guard.lock();
  }
  return nullptr;
}

void start_compute_thread(ComputePool::Impl* pool, uint64_t index) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kComputeStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto* start = new ThreadStart{pool, index};
  int error = pthread_create(&thread, &attr, run_compute_thread, start);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete start;
    throw std::runtime_error("Failed to build compute pool: " + std::system_category().message(error));
  }
}

}  // namespace

// The pool lives for the whole process: its threads are never joined, so its state is never freed.
ComputePool::ComputePool(uint64_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->threads = threads == 0 ? 1 : threads;
  for (uint64_t i = 0; i < impl_->threads; ++i) start_compute_thread(impl_.get(), i);
}

ComputePool::~ComputePool() { (void)impl_.release(); }

void ComputePool::execute(std::function<void()> job) {
  {
    std::lock_guard guard(impl_->lock);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->work_ready.notify_one();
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

asio::awaitable<void> run_compute_erased(std::function<void()>& job) {
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        compute_pool().execute([&job, &error, context, executor, shared]() mutable {
          {
            TaskContextScope scope(context);
            try {
              job();
            } catch (...) {
              error = std::current_exception();
            }
          }
          asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace detail
}  // namespace vesk::base
