// A task that lives no longer than the scope that started it, for work that never ends by itself
// (progress reporters): dropping it aborts the task, and `stop` aborts it and waits for its end.
#pragma once

#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"

namespace vesk::base {

class ScopedTask {
 public:
  // Spawns `work` carrying the caller's context.
  explicit ScopedTask(asio::awaitable<void> work) : handle_(spawn(std::move(work))) {}
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() { handle_.abort(); }

  // Aborts the task and completes once it has ended, so that nothing it does follows the caller's
  // next step.
  asio::awaitable<void> stop() {
    handle_.abort();
    auto ended = co_await handle_.join();
    static_cast<void>(ended);
  }

 private:
  JoinHandle<void> handle_;
};

}  // namespace vesk::base
