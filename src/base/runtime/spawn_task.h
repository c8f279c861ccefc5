// spawn() for a task without a value, out of line: code built apart from the library's runtime (its
// remote module) starts its tasks through this function, handed to it with the library's other
// entry points (transport/remote/library_table.h), so that every task is one of the library's own.
#pragma once

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"

namespace vesk::base {

// spawn(work): `work` on the runtime, carrying the caller's context.
JoinHandle<void> spawn_task(asio::awaitable<void> work);

}  // namespace vesk::base
