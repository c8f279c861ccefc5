// Starting the pools' threads: detached, on a chosen stack size, with a refusal of the system reported
// to the caller (as std::system_error) instead of ending the process. The pools take the starter as a
// parameter, so that a refusal part-way can be tried out.
#pragma once

#include <cstddef>
#include <functional>

namespace vesk::base {

// Starts `body` on a new detached thread with `stack_size` bytes of stack (0: the system's default);
// throws std::system_error when the thread cannot be started, and `body` then never runs.
using ThreadStarter = std::function<void(size_t stack_size, std::function<void()> body)>;

void start_detached_thread(size_t stack_size, std::function<void()> body);

}  // namespace vesk::base
