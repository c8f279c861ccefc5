// Helpers for the runtime tests: running a coroutine to its end from the test thread, and waiting
// for what other threads do.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <asio/awaitable.hpp>

#include "base/runtime/runtime.h"

namespace vesk::base::testing {

template <class T>
T run(asio::awaitable<T> work) {
  return block_on(std::move(work));
}

// Whether `done` comes true within `limit`, polled every millisecond.
inline bool comes_true(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vesk::base::testing
