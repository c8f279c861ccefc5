// The authentication back end behind an authentication URL: interactive login sessions, the login
// with a token of another identity service, the exchange of a user token for a scoped token, and
// user lookups. One implementation serves each URL scheme (see auth_provider_registry.h); callers
// pass every operation the same URL they looked the provider up with. Providers are shared and
// their operations may run concurrently on any task. Every record holding a token is a secret:
// nothing logs one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"

namespace vesk::transport::auth {

template <class T>
using TransportResult = storage::TransportResult<T>;

// The start of an interactive login: the code that names the session and the page the user signs
// in on.
struct StartAuthSessionResponse {
  std::string session_code;
  std::string login_url;
};

// The token of a completed login.
struct AuthUserToken {
  std::string token;
  std::string user_id;
  std::string user_name;
  // The domains the token may be sent to.
  std::vector<std::string> acceptable_root_domains;
  std::optional<std::string> refresh_token;
  // As the service reported it; a negative report is 0.
  uint64_t expires_at = 0;
};

// A token scoped to one resource, such as a repository.
struct AuthScopedToken {
  std::string token;
  std::vector<std::string> acceptable_root_domains;
  uint64_t expires_at = 0;
};

struct UserInfo {
  std::string user_id;
  std::string display_name;
};

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;

  // Starts a login for `client_state`, a value the caller made for this one login. `call_id`, here
  // and below, is the identifier of the call the request is made for; a back end may pass it on.
  virtual asio::awaitable<TransportResult<StartAuthSessionResponse>> start_auth_session(
      std::string auth_url, std::string client_state, std::string call_id) = 0;
  // The login's user token; none while the user has not completed the login.
  virtual asio::awaitable<TransportResult<std::optional<AuthUserToken>>> get_auth_session(
      std::string auth_url, std::string client_state, std::string session_code, std::string call_id) = 0;
  // A user token for a token another identity service issued.
  virtual asio::awaitable<TransportResult<AuthUserToken>> exchange_external_token(std::string auth_url,
                                                                                 std::string external_token,
                                                                                 std::string token_type) = 0;
  // Renewing a login; no back end supports it yet.
  virtual asio::awaitable<TransportResult<void>> refresh_authentication() = 0;
  // A token scoped to the repository; a refusal fails with `NotAuthorized`.
  virtual asio::awaitable<TransportResult<AuthScopedToken>> exchange_repository_token(std::string auth_url,
                                                                                     std::string user_token,
                                                                                     base::Id16 repository_id) = 0;
  // A token scoped to the resource named `resource`.
  virtual asio::awaitable<TransportResult<AuthScopedToken>> exchange_user_token(std::string auth_url,
                                                                               std::string user_token,
                                                                               std::string resource) = 0;
  // The users the service knows by these ids, in the order it answers.
  virtual asio::awaitable<TransportResult<std::vector<UserInfo>>> get_user_info(std::string auth_url,
                                                                               std::string token,
                                                                               base::Id16 repository_id,
                                                                               std::vector<std::string> user_ids,
                                                                               std::string call_id) = 0;
  // The user the service knows by the name `user`; none when it knows no such user.
  virtual asio::awaitable<TransportResult<std::optional<UserInfo>>> get_user_id(std::string auth_url,
                                                                               std::string token,
                                                                               base::Id16 repository_id,
                                                                               std::string user,
                                                                               std::string call_id) = 0;
};

}  // namespace vesk::transport::auth
