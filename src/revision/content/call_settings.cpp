#include "revision/content/call_settings.h"

#include <atomic>
#include <utility>

namespace vesk::revision {
namespace {

std::atomic<CallSettingsReader> g_reader{nullptr};
std::atomic<decltype(CallIdentityAccess::get)> g_identity_get{nullptr};
std::atomic<decltype(CallIdentityAccess::set)> g_identity_set{nullptr};

}  // namespace

void set_call_settings_reader(CallSettingsReader reader) { g_reader.store(reader, std::memory_order_release); }

std::optional<CallSettings> current_call_settings() {
  CallSettingsReader reader = g_reader.load(std::memory_order_acquire);
  if (reader == nullptr) return std::nullopt;
  return reader();
}

void set_call_identity_access(CallIdentityAccess access) {
  g_identity_get.store(access.get, std::memory_order_release);
  g_identity_set.store(access.set, std::memory_order_release);
}

std::optional<std::string> current_call_identity() {
  auto get = g_identity_get.load(std::memory_order_acquire);
  if (get == nullptr || !current_call_settings()) return std::nullopt;
  return get();
}

void set_current_call_identity(std::string identity) {
  auto set = g_identity_set.load(std::memory_order_acquire);
  if (set != nullptr) set(std::move(identity));
}

}  // namespace vesk::revision
