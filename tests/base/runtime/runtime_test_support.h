// Helpers for the runtime tests: running a coroutine to its end from the test thread.
#pragma once

#include <asio/awaitable.hpp>

#include "base/runtime/runtime.h"

namespace vesk::base::testing {

template <class T>
T run(asio::awaitable<T> work) {
  return block_on(std::move(work));
}

}  // namespace vesk::base::testing
