/*
 * Holds one provider function in an atomic slot.
 */
#include "storage/concurrency/task_context_provider.h"

#include <atomic>

namespace vesk::storage {
namespace {
std::atomic<TaskContextProvider> g_provider{nullptr};
}  // namespace

bool set_task_context_provider(TaskContextProvider provider) {
  TaskContextProvider expected = nullptr;
  // Succeeds only while the slot is null, so of several racing callers exactly one installs its
  // provider.
  return g_provider.compare_exchange_strong(expected, provider, std::memory_order_acq_rel);
}

base::TaskContext provided_task_context() {
  TaskContextProvider provider = g_provider.load(std::memory_order_acquire);
  return provider ? provider() : base::TaskContext();
}

}  // namespace vesk::storage
