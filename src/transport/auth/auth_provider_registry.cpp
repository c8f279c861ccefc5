/*
 * Maps the scheme of an authentication URL to a shared provider object, and supplies a provider
 * that defers opening the remote module until an operation needs it. A lookup first makes sure the
 * built-in registration has run, then cuts the scheme from the URL and searches the map under the
 * registry mutex. Its result is a shared reference, so the operation itself runs without that
 * mutex. When the deferred provider was registered, each of its operations goes through one
 * template that obtains the module, fetches the module's provider once and passes the call on.
 */
#include "transport/auth/auth_provider_registry.h"

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <fmt/core.h>

#include "base/url_for_log.h"
#include "error_set/convert.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport::auth {
namespace {

// The mutex guards the map and also its creation, so take it before testing whether the map is
// there.
struct Registry {
  std::mutex lock;
  // Absent until the first registration.
  std::optional<std::unordered_map<std::string, SharedAuthProvider>> providers;
};

// The language runs a function-local static's initialiser once even when threads race to the first
// call, so creating the registry needs no lock.
Registry& registry() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* instance = new Registry;
  return *instance;
}

// The login back end of the remote module, which it opens at its first operation.
class RemoteAuthProvider final : public AuthProvider {
 public:
  // The overrides are plain functions that return the awaitable of the shared template. Their
  // arguments are moved into its by-value parameters, which the coroutine keeps across
  // suspensions, so nothing refers back to an override's ended stack frame.
  asio::awaitable<TransportResult<StartAuthSessionResponse>> start_auth_session(std::string auth_url,
                                                                               std::string client_state,
                                                                               std::string call_id) override {
    return forward<&AuthProvider::start_auth_session>(std::move(auth_url), std::move(client_state), std::move(call_id));
  }
  asio::awaitable<TransportResult<std::optional<AuthUserToken>>> get_auth_session(std::string auth_url,
                                                                                 std::string client_state,
                                                                                 std::string session_code,
                                                                                 std::string call_id) override {
    return forward<&AuthProvider::get_auth_session>(std::move(auth_url), std::move(client_state),
                                                    std::move(session_code), std::move(call_id));
  }
  asio::awaitable<TransportResult<AuthUserToken>> exchange_external_token(std::string auth_url,
                                                                         std::string external_token,
                                                                         std::string token_type) override {
    return forward<&AuthProvider::exchange_external_token>(std::move(auth_url), std::move(external_token),
                                                           std::move(token_type));
  }
  // Takes the same path as the operations with arguments, so even this call needs the module; the
  // answer is that of the module's provider.
  asio::awaitable<TransportResult<void>> refresh_authentication() override {
    return forward<&AuthProvider::refresh_authentication>();
  }
  asio::awaitable<TransportResult<AuthScopedToken>> exchange_repository_token(std::string auth_url,
                                                                             std::string user_token,
                                                                             base::Id16 repository_id) override {
    return forward<&AuthProvider::exchange_repository_token>(std::move(auth_url), std::move(user_token), repository_id);
  }
  asio::awaitable<TransportResult<AuthScopedToken>> exchange_user_token(std::string auth_url, std::string user_token,
                                                                       std::string resource) override {
    return forward<&AuthProvider::exchange_user_token>(std::move(auth_url), std::move(user_token), std::move(resource));
  }
  asio::awaitable<TransportResult<std::vector<UserInfo>>> get_user_info(std::string auth_url, std::string token,
                                                                       base::Id16 repository_id,
                                                                       std::vector<std::string> user_ids,
                                                                       std::string call_id) override {
    return forward<&AuthProvider::get_user_info>(std::move(auth_url), std::move(token), repository_id,
                                                 std::move(user_ids), std::move(call_id));
  }
  asio::awaitable<TransportResult<std::optional<UserInfo>>> get_user_id(std::string auth_url, std::string token,
                                                                       base::Id16 repository_id, std::string user,
                                                                       std::string call_id) override {
    return forward<&AuthProvider::get_user_id>(std::move(auth_url), std::move(token), repository_id, std::move(user),
                                               std::move(call_id));
  }

 private:
  // Opens the module when it is not open yet, then calls `operation` of its provider, made once.
  template <auto operation, class... Args>
  std::invoke_result_t<decltype(operation), AuthProvider&, Args...> forward(Args... args) {
    // The coroutine uses this object's members after it resumes, so the caller must hold its
    // shared pointer until the operation ends. Without a module the one-time step below is not
    // reached, and a later operation can ask again.
    VESK_CO_TRY(module, co_await remote_module_off_workers());
    // Operations running at the same time may get here together: one makes the assignment and the
    // others wait for it. Afterwards the pointer is only read, so it needs no lock. The step
    // contains no suspension, which must stay so, since waiting here blocks the thread.
    std::call_once(made_, [&] { provider_ = module->auth_provider(); });
    co_return co_await ((*provider_).*operation)(std::move(args)...);
  }

  // Guards the single write of the pointer below; read that pointer only after passing through
  // this flag.
  std::once_flag made_;
  SharedAuthProvider provider_;
};

// `["a", "b"]`: the registered schemes, for the message of a failed lookup.
std::string scheme_list(const std::unordered_map<std::string, SharedAuthProvider>& providers) {
  std::string out = "[";
  for (const auto& [scheme, provider] : providers) {
    // The opening bracket alone has size 1, so the first scheme gets no comma and each later one
    // does. An empty map gives "[]", and the order is that of the hash map, which is unspecified.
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
  // The map must exist before the insertion below dereferences the optional.
  if (!r.providers) r.providers.emplace();
  (*r.providers)[std::string(scheme)] = std::move(provider);
  return {};
}

void register_builtin_auth_providers() {
  // The module's own provider when it is open already (always in a program linked with it).
  const RemoteModule* module = remote_module_if_loaded();
  // Both schemes get copies of this one pointer, so the deferred provider's one-time setup is
  // shared between them.
  SharedAuthProvider provider = module ? module->auth_provider() : std::make_shared<RemoteAuthProvider>();
  (void)register_auth_provider("yvo-auth", provider);
  (void)register_auth_provider("https", provider);
}

TransportResult<SharedAuthProvider> find_auth_provider(std::string_view auth_url) {
  static std::once_flag builtin;
  // This must come before the registry lock is taken: the registration locks the same
  // non-recursive mutex, and calling it with the lock held would deadlock.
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
      // The pointer is copied while the lock is held, so the caller's provider stays alive even if
      // another registration replaces the entry right afterwards.
      if (auto found = r.providers->find(scheme); found != r.providers->end()) return found->second;
      // The list is built under the lock because a registration may change the map; the message is
      // formatted from this copy after the lock is released.
      available = scheme_list(*r.providers);
    } else {
      available = "[]";
    }
  }
  return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(fmt::format(
      "no authentication implementation registered for scheme '{}' (available: {})", scheme, available)));
}

}  // namespace vesk::transport::auth
