// Spawning tasks on the runtime. A spawned task carries the spawner's context and runs on a strand of
// its own; an exception that escapes it ends the task (logged) and never reaches another task. A
// JoinHandle may be awaited by one task and aborted from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/task_context.h"

namespace vesk::base {

// Why a task produced no value: it was aborted, or an exception ended it. `task_id` is the task's
// process-wide number (never 0); `message` is the exception's text when it had one.
struct JoinError {
  enum class Kind { Aborted, Failed };
  Kind kind = Kind::Failed;
  uint64_t task_id = 0;
  std::string message;

  bool operator==(const JoinError&) const = default;
};

namespace detail {

enum class TaskOutcome { Running, Completed, Failed, Aborted };

// The untyped part of a task: start, abort, completion and the listeners of its end.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  TaskCore();
  virtual ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Starts `body` on the runtime with `context` installed on every resumption.
  void start(asio::awaitable<void> body, TaskContext context);
  // Cancels the task at its next await; a task that already ended is not touched.
  void abort();
  // Cancels the task's current wait at once, on the calling thread: only for a stopped runtime whose
  // workers have ended, before its queued handlers are destroyed, so that a wait nothing else would
  // end gives the task up.
  void cancel_for_stop();
  TaskOutcome outcome() const;
  // The task's process-wide number, given at creation; never 0.
  uint64_t id() const;
  // The text of the exception that ended the task; empty while it runs or when it had none.
  std::string failure_message() const;
  // Completes once the task has ended; returns its outcome.
  asio::awaitable<TaskOutcome> wait();
  // Calls `listener` once with this task when it ends (at once when it has ended already). Handed
  // the task rather than holding it, a listener is mostly small enough to be kept in place.
  using Listener = std::move_only_function<void(TaskCore&)>;
  void on_finish(Listener listener);

 private:
  struct Impl;
  void finish(std::exception_ptr error);
  std::unique_ptr<Impl> impl_;
};

template <class T>
struct TaskState : TaskCore {
  std::optional<T> value;
};
template <>
struct TaskState<void> : TaskCore {};

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> work, std::shared_ptr<TaskState<T>> state) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
  } else {
    state->value.emplace(co_await std::move(work));
  }
}

template <class T>
std::shared_ptr<TaskState<T>> start_task(asio::awaitable<T> work, TaskContext context) {
  auto state = std::make_shared<TaskState<T>>();
  state->start(store_result(std::move(work), state), std::move(context));
  return state;
}

template <class T>
std::expected<T, JoinError> take_result(TaskState<T>& state, TaskOutcome outcome) {
  if (outcome == TaskOutcome::Aborted) return std::unexpected(JoinError{JoinError::Kind::Aborted, state.id(), {}});
  if (outcome != TaskOutcome::Completed) {
    return std::unexpected(JoinError{JoinError::Kind::Failed, state.id(), state.failure_message()});
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*state.value);
  }
}

}  // namespace detail

// The handle of one spawned task. Dropping it detaches the task (it keeps running).
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Waits for the task's end; its value, or why there is none.
  asio::awaitable<std::expected<T, JoinError>> join() {
    auto outcome = co_await state_->wait();
    co_return detail::take_result(*state_, outcome);
  }
  void abort() { state_->abort(); }
  bool is_finished() const { return state_->outcome() != detail::TaskOutcome::Running; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `work` on the runtime, carrying the caller's context.
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> work) {
  return JoinHandle<T>(detail::start_task(std::move(work), try_current_task_context()));
}

// Spawns `work` with `context` installed instead of the caller's.
template <class T>
JoinHandle<T> spawn_with_context(TaskContext context, asio::awaitable<T> work) {
  return JoinHandle<T>(detail::start_task(std::move(work), std::move(context)));
}

// Spawns `work` carrying the caller's context; nobody waits for it.
void spawn_detached(asio::awaitable<void> work);

}  // namespace vesk::base
