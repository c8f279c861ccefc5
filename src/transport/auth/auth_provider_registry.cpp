#include "transport/auth/auth_provider_registry.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/core.h>

#include "base/url_for_log.h"
#include "error_set/convert.h"
#include "transport/auth/yvo_auth_provider.h"

namespace vesk::transport::auth {
namespace {

struct Registry {
  std::mutex lock;
  // Absent until the first registration.
  std::optional<std::unordered_map<std::string, SharedAuthProvider>> providers;
};

Registry& registry() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* instance = new Registry;
  return *instance;
}

// `["a", "b"]`: the registered schemes, for the message of a failed lookup.
std::string scheme_list(const std::unordered_map<std::string, SharedAuthProvider>& providers) {
  std::string out = "[";
  for (const auto& [scheme, provider] : providers) {
    if (out.size() > 1) out += ", ";
    out += '"';
    out += scheme;
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

TransportResult<void> register_auth_provider(std::string_view scheme, SharedAuthProvider provider) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (!r.providers) r.providers.emplace();
  (*r.providers)[std::string(scheme)] = std::move(provider);
  return {};
}

void register_builtin_auth_providers() {
  auto provider = std::make_shared<YvoAuthProvider>();
  (void)register_auth_provider("yvo-auth", provider);
  (void)register_auth_provider("https", provider);
}

TransportResult<SharedAuthProvider> find_auth_provider(std::string_view auth_url) {
  static std::once_flag builtin;
  std::call_once(builtin, register_builtin_auth_providers);

  const size_t separator = auth_url.find("://");
  // The URL may carry user info; messages show it without.
  if (separator == std::string_view::npos) {
    return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(
        fmt::format("invalid auth URL (missing scheme): '{}'", base::url_for_log(auth_url))));
  }
  const std::string scheme(auth_url.substr(0, separator));
  std::string available;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.providers) {
      if (auto found = r.providers->find(scheme); found != r.providers->end()) return found->second;
      available = scheme_list(*r.providers);
    } else {
      available = "[]";
    }
  }
  return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(fmt::format(
      "no authentication implementation registered for scheme '{}' (available: {})", scheme, available)));
}

}  // namespace vesk::transport::auth
