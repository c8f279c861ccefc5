// The authentication provider of "yvo-auth" and "https" authentication URLs: a client of the
// service `marn_zub.ZubAuthApi` over HTTP/2 with TLS. It keeps no state: every operation opens its
// own connection to the endpoint, makes one unary call, maps the answer and closes the connection,
// also when the caller abandons it. It neither retries nor logs; errors carry the one frame of their
// creation. Safe for any number of concurrent operations.
#pragma once

#include <string>
#include <string_view>

#include "transport/auth/auth_provider.h"

namespace vesk::transport::auth {

// How the endpoint's certificate is checked.
struct AuthEndpointTrust {
  // PEM roots to trust in place of the operating system's; empty uses the system's roots.
  std::string root_certificates;
};

class YvoAuthProvider final : public AuthProvider {
 public:
  YvoAuthProvider() = default;
  explicit YvoAuthProvider(AuthEndpointTrust trust) : trust_(std::move(trust)) {}

  asio::awaitable<TransportResult<StartAuthSessionResponse>> start_auth_session(std::string auth_url,
                                                                               std::string client_state,
                                                                               std::string call_id) override;
  asio::awaitable<TransportResult<std::optional<AuthUserToken>>> get_auth_session(
      std::string auth_url, std::string client_state, std::string session_code, std::string call_id) override;
  asio::awaitable<TransportResult<AuthUserToken>> exchange_external_token(std::string auth_url,
                                                                         std::string external_token,
                                                                         std::string token_type) override;
  asio::awaitable<TransportResult<void>> refresh_authentication() override;
  asio::awaitable<TransportResult<AuthScopedToken>> exchange_repository_token(std::string auth_url,
                                                                             std::string user_token,
                                                                             base::Id16 repository_id) override;
  asio::awaitable<TransportResult<AuthScopedToken>> exchange_user_token(std::string auth_url,
                                                                       std::string user_token,
                                                                       std::string resource) override;
  asio::awaitable<TransportResult<std::vector<UserInfo>>> get_user_info(std::string auth_url, std::string token,
                                                                       base::Id16 repository_id,
                                                                       std::vector<std::string> user_ids,
                                                                       std::string call_id) override;
  asio::awaitable<TransportResult<std::optional<UserInfo>>> get_user_id(std::string auth_url, std::string token,
                                                                       base::Id16 repository_id,
                                                                       std::string user,
                                                                       std::string call_id) override;

 private:
  const AuthEndpointTrust trust_;
};

// The endpoint of an authentication URL: an "https" URL as written; any other scheme replaced by
// "https"; a text without "://" behind "https://".
std::string auth_endpoint_url(std::string_view auth_url);

}  // namespace vesk::transport::auth
