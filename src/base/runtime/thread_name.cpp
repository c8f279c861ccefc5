/*
 * Makes thread names from a process-wide counter or a given index, and sets or reads the calling
 * thread's name through pthread.
 */
#include "base/runtime/thread_name.h"

#include <pthread.h>

#include <atomic>

#include <fmt/format.h>

namespace vesk::base {
namespace {
constinit std::atomic<uint64_t> runtime_thread_counter{0};
}  // namespace

std::string runtime_thread_name() {
  return fmt::format("vesk-rt-{}", runtime_thread_counter.fetch_add(1, std::memory_order_relaxed));
}

std::string compute_thread_name(uint64_t index) { return fmt::format("vesk-compute-{}", index); }

void set_current_thread_name(const std::string& name) {
  // pthread_setname_np refuses a longer name outright, which would leave the old name in place.
  std::string cut = name.substr(0, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  // One byte more for the terminator; zeroed, so a failed read gives an empty name.
  char name[kMaxThreadNameLength + 1] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace vesk::base
