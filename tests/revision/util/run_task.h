// Runs one task of the engine to its end on the runtime and gives its value: how the engine tests
// await from a plain test body.
#pragma once

#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/runtime.h"

namespace vesk::revision::testing {

template <class T>
T run(asio::awaitable<T> task) {
  return base::block_on(std::move(task));
}

}  // namespace vesk::revision::testing
