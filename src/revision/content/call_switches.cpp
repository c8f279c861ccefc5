#include "revision/content/call_switches.h"

#include <atomic>

namespace vesk::revision {
namespace {

std::atomic<bool (*)()> g_forces{nullptr};
std::atomic<void (*)()> g_mark_quiet{nullptr};

}  // namespace

void set_call_switch_hooks(CallSwitchHooks hooks) {
  g_forces.store(hooks.forces, std::memory_order_release);
  g_mark_quiet.store(hooks.mark_quiet, std::memory_order_release);
}

bool current_call_forces() {
  auto forces = g_forces.load(std::memory_order_acquire);
  return forces != nullptr && forces();
}

void mark_current_call_quiet() {
  auto mark = g_mark_quiet.load(std::memory_order_acquire);
  if (mark != nullptr) mark();
}

}  // namespace vesk::revision
