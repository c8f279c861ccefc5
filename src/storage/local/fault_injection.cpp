/*
 * Keeps the installed hook in one atomic; fault_at loads it once, so its null check and call see
 * the same pointer.
 */
#include "storage/local/fault_injection.h"

#include <atomic>

namespace vesk::storage {
namespace {
std::atomic<FaultHook> g_hook{nullptr};
}

void set_fault_hook(FaultHook hook) { g_hook.store(hook, std::memory_order_release); }

bool fault_at(std::string_view what, std::string_view step) {
  FaultHook hook = g_hook.load(std::memory_order_acquire);
  return hook != nullptr && hook(what, step);
}

}  // namespace vesk::storage
