#include "base/runtime/blocking.h"
#include "base/runtime/blocking_each.h"

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log/log.h"
#include "base/runtime/blocking_lanes.h"
#include "base/runtime/runtime_internal.h"

namespace vesk::base {
namespace {

// A blocking job and the resumption of its task. The hand-back (which keeps the io_context) is
// declared first so that it is released last: a job dropped or finished after shutdown still destroys
// its resumption safely; the job counts as touching its task's frame until its resumption is gone.
// Shared by the pool's job and the initiation, which resumes the task itself when the pool refuses
// the job: one allocation for both, and the job the pool holds is a single pointer that its function
// wrapper keeps in place.
template <class Resume>
struct BlockingJob {
  std::shared_ptr<detail::HandBack> hand_back;
  detail::RunningCount::Guard counted;
  TaskContext context;
  std::function<void()>* job;
  std::exception_ptr* error;
  Resume resume;

  void run() {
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

// Resumes the awaiting task on its own executor, from whichever thread ends the job, through the
// runtime's hand-back.
template <class Handler>
auto resumption_of(const std::shared_ptr<detail::HandBack>& hand_back, Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  return [hand_back, executor, handler = std::move(handler)]() mutable {
    hand_back->push([executor = std::move(executor), handler = std::move(handler)]() mutable {
      asio::dispatch(executor, std::move(handler));
    }, detail::HandBack::From::kBlocking);
  };
}

std::exception_ptr refused_job_error() {
  return std::make_exception_ptr(
      std::runtime_error("the blocking pool refused the job: it has stopped or cannot start a thread"));
}

}  // namespace

namespace detail {

namespace {

asio::awaitable<void> run_blocking_erased_in(std::function<void()>& job, bool behind, BlockingLanes* lanes) {
  auto runtime = runtime_handle();
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto post_resume = resumption_of(runtime->impl().hand_back, std::move(handler));
        auto blocking_job = std::make_shared<BlockingJob<decltype(post_resume)>>(
            runtime->impl().hand_back, detail::RunningCount::Guard(runtime->impl().frame_jobs), context, &job,
            &error, std::move(post_resume));
        auto run = [blocking_job] { blocking_job->run(); };
        auto refuse = [blocking_job, &error] {
          error = refused_job_error();
          blocking_job->resume();
        };
        auto& pool = *runtime->impl().blocking;
        if (lanes != nullptr) {
          lanes->submit(pool, std::move(run), std::move(refuse));
          return;
        }
        bool queued = behind ? pool.submit_behind(std::move(run)) : pool.submit(std::move(run));
        if (!queued) refuse();
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace

asio::awaitable<void> run_blocking_erased(std::function<void()>& job, bool behind) {
  return run_blocking_erased_in(job, behind, nullptr);
}

asio::awaitable<void> run_blocking_erased_on(std::function<void()>& job, BlockingLanes& lanes) {
  return run_blocking_erased_in(job, false, &lanes);
}

}  // namespace detail

namespace {

// The jobs of one run_blocking_each still running, and the resumption the last of them makes. The
// hand-back is declared first so that it is released last, as in BlockingJob, and the fan counts
// as touching its task's frame while it lives.
template <class Resume>
struct BlockingFan {
  std::shared_ptr<detail::HandBack> hand_back;
  detail::RunningCount::Guard counted;
  std::mutex lock;
  size_t running = 0;
  std::exception_ptr first_error;
  std::exception_ptr* error = nullptr;
  Resume resume;

  BlockingFan(const Runtime::Impl& runtime, size_t count, std::exception_ptr* out, Resume&& on_end)
      : hand_back(runtime.hand_back), counted(runtime.frame_jobs), running(count), error(out), resume(std::move(on_end)) {}

  void end_one(std::exception_ptr failure) {
    {
      std::lock_guard guard(lock);
      if (failure && !first_error) first_error = std::move(failure);
      if (--running != 0) return;
      *error = first_error;
    }
    resume();
  }
};

}  // namespace

namespace {

asio::awaitable<void> run_blocking_each_in_turn(std::vector<std::function<void()>> jobs, bool behind) {
  if (jobs.empty()) co_return;
  auto runtime = runtime_handle();
  std::exception_ptr error;
  TaskContext context = try_current_task_context();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto post_resume = resumption_of(runtime->impl().hand_back, std::move(handler));
        auto fan = std::make_shared<BlockingFan<decltype(post_resume)>>(runtime->impl(), jobs.size(), &error,
                                                                         std::move(post_resume));
        for (std::function<void()>& job : jobs) {
          auto run = [context, &job, fan] {
            std::exception_ptr failure;
            {
              TaskContextScope scope(context);
              try {
                job();
              } catch (...) {
                failure = std::current_exception();
              }
            }
            fan->end_one(std::move(failure));
          };
          auto& pool = *runtime->impl().blocking;
          const bool queued = behind ? pool.submit_behind(std::move(run)) : pool.submit(std::move(run));
          if (!queued) fan->end_one(refused_job_error());
        }
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace

asio::awaitable<void> run_blocking_each(std::vector<std::function<void()>> jobs) {
  co_await run_blocking_each_in_turn(std::move(jobs), false);
}

asio::awaitable<void> run_blocking_each_behind(std::vector<std::function<void()>> jobs) {
  co_await run_blocking_each_in_turn(std::move(jobs), true);
}

namespace {

void spawn_blocking_in_turn(std::function<void()> job, bool behind) {
  auto runtime = runtime_handle();
  TaskContext context = try_current_task_context();
  std::move_only_function<void()> wrapped = [job = std::move(job), context]() mutable {
    TaskContextScope scope(context);
    try {
      job();
    } catch (...) {
    }
  };
  auto& pool = *runtime->impl().blocking;
  bool queued = behind ? pool.submit_behind(std::move(wrapped)) : pool.submit(std::move(wrapped));
  if (!queued) VESK_LOG_WARN("vesk_base::runtime", "A blocking job was dropped: the blocking pool refused it");
}

}  // namespace

void spawn_blocking(std::function<void()> job) { spawn_blocking_in_turn(std::move(job), false); }

void spawn_blocking_behind(std::function<void()> job) { spawn_blocking_in_turn(std::move(job), true); }

}  // namespace vesk::base
