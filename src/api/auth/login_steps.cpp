#include "api/auth/login_steps.h"

#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/url_for_log.h"
#include "credential/domain_check.h"
#include "credential/jwt_user_info.h"
#include "credential/remote_domain.h"
#include "transport/connection/endpoint.h"
#include "transport/grpc/environment_client.h"
#include "transport/grpc/environment_text.h"

namespace vesk::api {

asio::awaitable<LoginResult<LoginTarget>> find_login_target(std::string remote_url,
                                                            std::string explicit_auth_url) {
  if (!explicit_auth_url.empty()) {
    VESK_LOG_DEBUG(kLoginLogTarget, "Using explicit auth URL: {}", base::url_for_log(explicit_auth_url));
    auto parsed = credential::parse_url(explicit_auth_url);
    if (!parsed) {
      co_return std::unexpected(
          error_set::trace_error_with_message<LoginError>(std::move(parsed.error()), "parsing explicit auth URL"));
    }
    co_return LoginTarget{explicit_auth_url, std::move(*parsed)};
  }
  auto endpoint = transport::resolve_endpoint(remote_url);
  if (!endpoint) co_return login_failed(std::move(endpoint), "parsing remote URL");
  auto connecting = endpoint->connector->connect_environment(transport::WeakConnection(), endpoint->url.serialization);
  auto client = co_await std::move(connecting);
  if (!client) co_return login_failed(std::move(client), "fetching environment");
  auto querying = (*client)->get_environment();
  auto environment = co_await std::move(querying);
  if (!environment) co_return login_failed(std::move(environment), "getting environment config");
  VESK_LOG_DEBUG(kLoginLogTarget, "Server environment config: {}", transport::grpc::environment_debug_text(*environment));
  std::string auth_url = environment->has_endpoint ? environment->auth_url.value_or(std::string()) : std::string();
  co_return LoginTarget{std::move(auth_url), std::move(endpoint->url)};
}

// Decodes `token` and checks that it may be sent to the audience URL's host; gives the domains to
// store it with.
LoginResult<std::vector<std::string>> checked_domains(const std::string& token, const credential::ParsedUrl& audience) {
  auto decoded = credential::decode_jwt_user_info(token);
  if (!decoded) {
    return std::unexpected(error_set::trace_error_with_message<LoginError>(std::move(decoded.error()), "decoding token"));
  }
  auto suitable = credential::check_jwt_audience_domain(decoded->claims, credential::url_host_string(audience));
  if (!suitable) return login_failed(std::move(suitable), "verifying JWT usage for remote");
  return credential::identity_domains(decoded->claims);
}


}  // namespace vesk::api
