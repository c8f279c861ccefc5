// Starting the pools' threads: detached, on a chosen stack size, with a refusal of the system reported
// to the caller (as std::system_error) instead of ending the process. The blocking pool takes its
// starter as a parameter; the compute pool uses the one of the thread that builds it, which an
// override can replace, so that a refusal part-way can be tried out on both.
#pragma once

#include <cstddef>
#include <functional>

namespace vesk::base {

// Starts `body` on a new detached thread with `stack_size` bytes of stack (0: the system's default);
// throws std::system_error when the thread cannot be started, and `body` then never runs.
using ThreadStarter = std::function<void(size_t stack_size, std::function<void()> body)>;

void start_detached_thread(size_t stack_size, std::function<void()> body);

// The starter of the calling thread: start_detached_thread unless an override is in place.
const ThreadStarter& current_thread_starter();

// Replaces the calling thread's starter while it lives.
class ThreadStarterOverride {
 public:
  explicit ThreadStarterOverride(ThreadStarter starter);
  ~ThreadStarterOverride();
  ThreadStarterOverride(const ThreadStarterOverride&) = delete;
  ThreadStarterOverride& operator=(const ThreadStarterOverride&) = delete;

 private:
  ThreadStarter starter_;
  const ThreadStarter* previous_;
};

}  // namespace vesk::base
