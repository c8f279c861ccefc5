#include "revision/content/call_settings.h"

#include <atomic>

namespace vesk::revision {
namespace {

std::atomic<CallSettingsReader> g_reader{nullptr};

}  // namespace

void set_call_settings_reader(CallSettingsReader reader) { g_reader.store(reader, std::memory_order_release); }

std::optional<CallSettings> current_call_settings() {
  CallSettingsReader reader = g_reader.load(std::memory_order_acquire);
  if (reader == nullptr) return std::nullopt;
  return reader();
}

}  // namespace vesk::revision
