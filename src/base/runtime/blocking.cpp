#include "base/runtime/blocking.h"

#include <exception>
#include <memory>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/runtime/runtime_internal.h"

namespace vesk::base {
namespace {

// A blocking job and the resumption of its task. The io_context is declared first so that it is
// released last: a job dropped or finished after shutdown still destroys its resumption safely.
template <class Resume>
struct BlockingJob {
  std::shared_ptr<asio::io_context> io;
  TaskContext context;
  std::function<void()>* job;
  std::exception_ptr* error;
  Resume resume;

  void operator()() {
    {
      TaskContextScope scope(context);
      try {
        (*job)();
      } catch (...) {
        *error = std::current_exception();
      }
    }
    resume();
  }
};

}  // namespace

namespace detail {

asio::awaitable<void> run_blocking_erased(std::function<void()>& job) {
  auto runtime = runtime_handle();
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto resume = [executor, handler = std::move(handler)]() mutable {
          asio::post(executor, std::move(handler));
        };
        runtime->impl().blocking->submit(BlockingJob<decltype(resume)>{
            runtime->impl().io, context, &job, &error, std::move(resume)});
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace detail

void spawn_blocking(std::function<void()> job) {
  auto runtime = runtime_handle();
  TaskContext context = try_current_task_context();
  runtime->impl().blocking->submit([job = std::move(job), context]() mutable {
    TaskContextScope scope(context);
    try {
      job();
    } catch (...) {
    }
  });
}

}  // namespace vesk::base
