// A set of tasks started together and joined one at a time in completion order. A task that throws
// joins as "no value". Spawn and join from one task; the tasks themselves run on any worker thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "storage/concurrency/async.h"

namespace vesk::storage {

template <class T>
class JoinSet {
 public:
  JoinSet() : state_(std::make_shared<State>()) {}

  void spawn(const asio::any_io_executor& executor, Task<T> task) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    asio::co_spawn(executor, run(state_, std::move(task)), asio::detached);
  }

  // The next finished task's value (nothing inside when it failed abnormally), or nothing at all
  // when every task has been joined.
  Task<std::optional<std::optional<T>>> join_next() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->done.empty()) {
          std::optional<T> next = std::move(state_->done.front());
          state_->done.pop_front();
          co_return std::optional<std::optional<T>>(std::move(next));
        }
        if (state_->running == 0) co_return std::nullopt;
      }
      std::shared_ptr<State> state = state_;
      auto arm = [state](std::function<void()> wake) {
        std::unique_lock lock(state->mutex);
        if (!state->done.empty() || state->running == 0) {
          lock.unlock();
          wake();
          return;
        }
        state->waiter = std::move(wake);
      };
      co_await suspend_until_woken(std::move(arm));
    }
  }

 private:
  struct State {
    std::mutex mutex;
    size_t running = 0;
    std::deque<std::optional<T>> done;
    std::function<void()> waiter;
  };

  static Task<void> run(std::shared_ptr<State> state, Task<T> task) {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      value.reset();
    }
    std::function<void()> wake;
    {
      std::lock_guard lock(state->mutex);
      state->done.push_back(std::move(value));
      --state->running;
      wake = std::move(state->waiter);
      state->waiter = nullptr;
    }
    if (wake) wake();
  }

  std::shared_ptr<State> state_;
};

}  // namespace vesk::storage
