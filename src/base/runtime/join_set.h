// A set of spawned tasks whose results are collected in completion order. Dropping the set aborts
// every task still in it. One task owns and awaits the set; the tasks themselves run anywhere.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/notify.h"
#include "base/runtime/spawn.h"
#include "base/runtime/wait_queue.h"

namespace vesk::base {
namespace detail {

template <class T>
inline constexpr bool is_expected_v = false;
template <class V, class E>
inline constexpr bool is_expected_v<std::expected<V, E>> = true;

template <class V>
struct JoinedValues {
  using type = std::vector<V>;
};
template <>
struct JoinedValues<void> {
  using type = void;
};

// What join_until_error gives for tasks returning `Expected`.
template <class Expected>
using Joined = std::expected<typename JoinedValues<typename Expected::value_type>::type,
                             typename Expected::error_type>;

}  // namespace detail

template <class T>
class JoinSet {
 public:
  using Outcome = std::expected<T, JoinError>;

  JoinSet() : finished_(std::make_shared<Finished>()) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  ~JoinSet() { abort_all(); }

  // Spawns `work` into the set, carrying the caller's context.
  void spawn(asio::awaitable<T> work) {
    auto task = detail::start_task(std::move(work), try_current_task_context());
    tasks_.insert(task);
    // Holds only the set's list: a listener holding its own task would keep the task alive.
    task->on_finish([finished = finished_](detail::TaskCore& ended) {
      auto state = std::static_pointer_cast<detail::TaskState<T>>(ended.shared_from_this());
      {
        std::lock_guard guard(finished->lock);
        finished->tasks.push_back(std::move(state));
      }
      finished->ready.notify_one();
    });
  }

  size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // The outcome of the next task to finish; none when the set is empty.
  asio::awaitable<std::optional<Outcome>> join_next() {
    while (!tasks_.empty()) {
      if (auto task = take_finished()) {
        tasks_.erase(task);
        co_return detail::take_result(*task, task->outcome());
      }
      co_await finished_->ready.notified();
    }
    co_return std::nullopt;
  }

  // The outcome of a task that has already finished, without waiting; none when no task has.
  std::optional<Outcome> try_join_next() {
    auto task = take_finished();
    if (task == nullptr) return std::nullopt;
    tasks_.erase(task);
    return detail::take_result(*task, task->outcome());
  }

  // Waits for every task; their outcomes in completion order.
  asio::awaitable<std::vector<Outcome>> join_all() {
    std::vector<Outcome> outcomes;
    while (auto outcome = co_await join_next()) outcomes.push_back(std::move(*outcome));
    co_return outcomes;
  }

  // For tasks returning std::expected<V, E>: their values in completion order (nothing for V = void),
  // or the first error, aborting the tasks still running. `on_join_error` turns an aborted or failed
  // task into an E. Only sets of std::expected results have it; `U` only delays forming the type.
  template <class OnJoinError, class U = T>
    requires std::same_as<U, T> && detail::is_expected_v<U>
  asio::awaitable<detail::Joined<U>> join_until_error(OnJoinError on_join_error) {
    detail::Joined<U> joined;
    while (auto outcome = co_await join_next()) {
      if (!*outcome) {
        abort_all();
        co_return std::unexpected(on_join_error(outcome->error()));
      }
      if (!**outcome) {
        abort_all();
        co_return std::unexpected(std::move(**outcome).error());
      }
      if constexpr (!std::is_void_v<typename U::value_type>) joined->push_back(std::move(***outcome));
    }
    co_return joined;
  }

  // Aborts every task in the set and forgets them.
  void abort_all() {
    for (auto& task : tasks_) task->abort();
    tasks_.clear();
  }

 private:
  struct Finished {
    std::mutex lock;
    detail::RingQueue<std::shared_ptr<detail::TaskState<T>>> tasks;
    Notify ready;
  };

  std::shared_ptr<detail::TaskState<T>> take_finished() {
    std::lock_guard guard(finished_->lock);
    while (!finished_->tasks.empty()) {
      auto task = std::move(finished_->tasks.front());
      finished_->tasks.pop_front();
      if (task != nullptr && tasks_.contains(task)) return task;
    }
    return nullptr;
  }

  // Held in a hash set, so that joining thousands of tasks stays linear.
  std::unordered_set<std::shared_ptr<detail::TaskState<T>>> tasks_;
  std::shared_ptr<Finished> finished_;
};

}  // namespace vesk::base
