// An executor adapter that installs a task context in the running thread around every job it executes,
// so a coroutine spawned on it sees its context on every resumption, on any thread. With the runtime's
// worker growth, a job posted from outside the workers may start another worker, and a worker running
// a job counts as busy.
// Internal to the runtime's .cpp files (it pulls in asio's execution machinery). Copyable; thread-safe
// as far as the wrapped executor is.
#pragma once

#include <type_traits>
#include <utility>

#include <asio/execution.hpp>

#include "base/runtime/task_context.h"
#include "base/runtime/worker_growth.h"

namespace vesk::base::detail {

template <class Inner>
class ContextExecutor {
 public:
  ContextExecutor(Inner inner, TaskContext context, WorkerGrowth* growth = nullptr)
      : inner_(std::move(inner)), context_(std::move(context)), growth_(growth) {}

  template <class F>
  void execute(F&& f) const {
    post_to_workers(growth_, [&] {
      asio::execution::execute(inner_, [context = context_, f = std::forward<F>(f)]() mutable {
        BusyWorker busy;
        TaskContextScope scope(std::move(context));
        std::move(f)();
      });
    });
  }

  template <class Property>
  auto query(const Property& property) const
      -> decltype(asio::query(std::declval<const Inner&>(), property)) {
    return asio::query(inner_, property);
  }

  template <class Property>
  auto require(const Property& property) const
      -> ContextExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
    return {asio::require(inner_, property), context_, growth_};
  }

  template <class Property>
  auto prefer(const Property& property) const
      -> ContextExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
    return {asio::prefer(inner_, property), context_, growth_};
  }

  bool operator==(const ContextExecutor& other) const noexcept {
    return inner_ == other.inner_ && context_.same_value(other.context_);
  }
  bool operator!=(const ContextExecutor& other) const noexcept { return !(*this == other); }

  const Inner& inner() const { return inner_; }
  const TaskContext& context() const { return context_; }

 private:
  Inner inner_;
  TaskContext context_;
  // Lives as long as the io_context the inner executor posts into.
  WorkerGrowth* growth_;
};

}  // namespace vesk::base::detail
