// The task-local context slot `VESK_CONTEXT`: one shared value of any type (with its run-time type)
// that follows a task across every await, thread hop and spawn. Each thread has its own cell, touched
// only by that thread; the value itself is shared by reference count and must be thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <asio/awaitable.hpp>

namespace vesk::base {

// A shared value of any type together with its type identity; empty when no value is held.
class TaskContext {
 public:
  TaskContext() = default;
  template <class T>
  static TaskContext of(std::shared_ptr<T> value) {
    TaskContext context;
    context.type_ = &typeid(T);
    context.value_ = std::move(value);
    return context;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::type_info* type() const { return type_; }
  // The value when it is of type T, else null.
  template <class T>
  std::shared_ptr<T> get_if() const {
    if (type_ == nullptr || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(value_);
  }
  bool same_value(const TaskContext& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<void> value_;
  const std::type_info* type_ = nullptr;
};

// The value installed for the running code; stops the process with "cannot access a task-local
// storage value without setting it first" when there is none.
TaskContext current_task_context();
// The value installed for the running code, or an empty context (also once the thread is ending).
TaskContext try_current_task_context();

// Installs a value in the calling thread's cell for the life of the object and puts the previous
// content back when it ends (also during unwinding). Scopes nest.
class TaskContextScope {
 public:
  explicit TaskContextScope(TaskContext value);
  ~TaskContextScope();
  TaskContextScope(const TaskContextScope&) = delete;
  TaskContextScope& operator=(const TaskContextScope&) = delete;

 private:
  TaskContext previous_;
  bool installed_ = false;
};

// Calls `fn` with `value` installed and returns its result.
template <class F>
decltype(auto) sync_scope_task_context(TaskContext value, F&& fn) {
  TaskContextScope scope(std::move(value));
  return std::forward<F>(fn)();
}

namespace detail {
asio::awaitable<void> scope_task_context_erased(TaskContext value, asio::awaitable<void> work);
}  // namespace detail

// Runs `work` with `value` installed on every resumption; the caller's own value is back as soon as
// it completes.
template <class T>
asio::awaitable<T> scope_task_context(TaskContext value, asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await detail::scope_task_context_erased(std::move(value), std::move(work));
  } else {
    std::optional<T> out;
    co_await detail::scope_task_context_erased(
        std::move(value),
        [](asio::awaitable<T> inner, std::optional<T>& slot) -> asio::awaitable<void> {
          slot.emplace(co_await std::move(inner));
        }(std::move(work), out));
    co_return std::move(*out);
  }
}

}  // namespace vesk::base
