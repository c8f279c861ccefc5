/*
 * Starts detached threads through a starter that can be replaced per thread.
 * current_thread_starter() gives the latest override or else a shared default. Each override
 * remembers the one before it, so they must end in reverse order, on the thread that made them.
 */
#include "base/runtime/thread_start.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <utility>

namespace vesk::base {
namespace {

thread_local const ThreadStarter* current_starter = nullptr;

const ThreadStarter& detached_starter() {
  // Never freed, so a thread still running during static destruction can use the reference.
  static const ThreadStarter* starter = new ThreadStarter(start_detached_thread);
  return *starter;
}

void* run_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

void start_detached_thread(size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Owned here until the thread exists: a refusal frees the body as the exception leaves, while
  // after a success run_body() owns and frees it.
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int error = pthread_create(&thread, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::system_category(), "pthread_create");
  (void)owned.release();
}

const ThreadStarter& current_thread_starter() {
  return current_starter != nullptr ? *current_starter : detached_starter();
}

ThreadStarterOverride::ThreadStarterOverride(ThreadStarter starter)
    : starter_(std::move(starter)), previous_(std::exchange(current_starter, &starter_)) {}

ThreadStarterOverride::~ThreadStarterOverride() { current_starter = previous_; }

}  // namespace vesk::base
