// Engine code run by a test outside any call of a host, inside a context that belongs to no call:
// opening a repository reads the running call's settings and fails where there is no call.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <asio/awaitable.hpp>

#include "api/context/execution_context.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"

namespace vesk::api::testing {

// The value of `task`, run to its end inside a detached context; the test stops when the task
// ends without one.
template <class T>
T run_in_detached_call(asio::awaitable<T> task) {
  auto joined = base::block_on(
      base::spawn_with_context(base::TaskContext::of(ExecutionContext::detached()), std::move(task)).join());
  if (!joined) {
    ADD_FAILURE() << "the task ended without a value";
    std::abort();
  }
  return std::move(*joined);
}

}  // namespace vesk::api::testing
