// The task steps of the recursive walks over a revision state (the working-tree scan, the discard
// of nodes, the fragment collection's node walk): each level hands the walk of one child directory
// to a task of its own, so sibling subtrees run at the same time, each inside the spawner's
// execution context. One spawner task owns a `WalkSteps` and joins it; the steps run anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// The walk of one child directory, made only once the step's task first runs.
template <class T>
using WalkStep = std::function<asio::awaitable<StateResult<T>>()>;

// The body of a step's task: makes the step from the values it was given, awaits it and hands its
// result on unchanged. The values stay with the task until the step has ended, so a step may refer
// to them; the step is released before the task completes.
template <class T>
asio::awaitable<StateResult<T>> run_walk_step(WalkStep<T> make_step) {
  std::optional<asio::awaitable<StateResult<T>>> step(make_step());
  StateResult<T> result = co_await std::move(*step);
  step.reset();
  co_return result;
}

template <class T>
class WalkSteps {
 public:
  // Starts the step as a task inside the caller's execution context.
  void spawn(WalkStep<T> make_step) {
    tasks_.push_back(base::spawn(run_walk_step<T>(std::move(make_step))));
  }

  size_t size() const { return tasks_.size(); }

  // Every step's result, in spawn order, once all have ended. The first failed step's error is
  // returned; a step that ended abnormally or was cancelled is an `Internal` error with
  // `join_failure` as its message, unless a step failed before it.
  asio::awaitable<StateResult<std::vector<T>>> join_all(std::string_view join_failure) {
    std::vector<T> results;
    std::optional<error_set::Traced<error_set::StateError>> failure;
    for (auto& task : tasks_) {
      auto outcome = co_await task.join();
      if (failure) continue;
      if (!outcome) {
        failure = state_error_from_message(std::string(join_failure));
      } else if (!*outcome) {
        failure = std::move(outcome->error());
      } else {
        results.push_back(std::move(**outcome));
      }
    }
    tasks_.clear();
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return results;
  }

 private:
  std::vector<base::JoinHandle<StateResult<T>>> tasks_;
};

}  // namespace vesk::revision
