// A set of spawned tasks whose results are collected in completion order. Dropping the set aborts
// every task still in it. One task owns and awaits the set; the tasks themselves run anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/notify.h"
#include "base/runtime/spawn.h"

namespace vesk::base {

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
    tasks_.push_back(task);
    std::weak_ptr<detail::TaskState<T>> weak = task;
    task->on_finish([finished = finished_, weak] {
      {
        std::lock_guard guard(finished->lock);
        finished->tasks.push_back(weak.lock());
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
        std::erase(tasks_, task);
        co_return detail::take_result(*task, task->outcome());
      }
      co_await finished_->ready.notified();
    }
    co_return std::nullopt;
  }

  // Waits for every task; their outcomes in completion order.
  asio::awaitable<std::vector<Outcome>> join_all() {
    std::vector<Outcome> outcomes;
    while (auto outcome = co_await join_next()) outcomes.push_back(std::move(*outcome));
    co_return outcomes;
  }

  // For tasks returning std::expected<U, E>: their values in completion order, or the first error
  // (aborting the tasks still running). `on_join_error` turns an aborted or failed task into an E.
  template <class OnJoinError, class U = T>
  asio::awaitable<std::expected<std::vector<typename U::value_type>, typename U::error_type>>
  join_until_error(OnJoinError on_join_error) {
    std::vector<typename U::value_type> values;
    while (auto outcome = co_await join_next()) {
      if (!*outcome) {
        abort_all();
        co_return std::unexpected(on_join_error(outcome->error()));
      }
      if (!**outcome) {
        abort_all();
        co_return std::unexpected(std::move(**outcome).error());
      }
      values.push_back(std::move(***outcome));
    }
    co_return values;
  }

  // Aborts every task in the set and forgets them.
  void abort_all() {
    for (auto& task : tasks_) task->abort();
    tasks_.clear();
  }

 private:
  struct Finished {
    std::mutex lock;
    std::deque<std::shared_ptr<detail::TaskState<T>>> tasks;
    Notify ready;
  };

  std::shared_ptr<detail::TaskState<T>> take_finished() {
    std::lock_guard guard(finished_->lock);
    while (!finished_->tasks.empty()) {
      auto task = std::move(finished_->tasks.front());
      finished_->tasks.pop_front();
      if (task != nullptr && std::find(tasks_.begin(), tasks_.end(), task) != tasks_.end()) return task;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<detail::TaskState<T>>> tasks_;
  std::shared_ptr<Finished> finished_;
};

}  // namespace vesk::base
