// The login with a token the caller already holds: either this system's own user token, checked
// against the remote and stored as it is, or another identity service's token, exchanged at the
// authentication service for a user token first. Tokens never reach a log line.
#include <optional>
#include <string>

#include "api/auth/auth_bodies.h"
#include "api/auth/auth_endpoint.h"
#include "api/auth/record_text.h"
#include "base/log/log.h"
#include "credential/domain_check.h"
#include "credential/jwt_user_info.h"
#include "credential/parsed_user_token.h"
#include "credential/remote_domain.h"
#include "credential/remote_key.h"
#include "credential/url.h"
#include "credential/user_tokens.h"
#include "error_set/convert.h"
#include "error_set/debug_text.h"
#include "error_set/traced.h"
#include "error_set/traced_text.h"
#include "transport/auth/auth_provider_registry.h"
#include "transport/connection/endpoint.h"
#include "transport/grpc/environment_client.h"

namespace vesk::api {
namespace {

using error_set::LoginError;
template <class T>
using LoginResult = Result<T, LoginError>;

constexpr std::string_view kLoginLogTarget = "vesk_revision::auth::login";
constexpr std::string_view kOwnTokenType = "vesk";

// A failed step's error in the login's set, with one more frame carrying `message`.
template <class T, class E>
std::unexpected<error_set::Traced<LoginError>> failed(std::expected<T, error_set::Traced<E>>&& result,
                                                      std::string_view message,
                                                      std::source_location loc = std::source_location::current()) {
  return std::unexpected(std::move(forward<LoginError>(std::move(result), message, loc).error()));
}

std::unexpected<error_set::Traced<LoginError>> invalid_token() {
  return std::unexpected(error_set::internal_from_text<LoginError>("Invalid token"));
}

void append_url(std::string& out, std::string_view name, const std::optional<std::string>& url) {
  out += name;
  out += ": ";
  if (!url) {
    out += "None";
    return;
  }
  out += "Some(";
  error_set::append_debug_quoted(out, credential::remote_key_for_log(*url));
  out += ')';
}

// The environment as the log shows it: its endpoint record and its configuration.
std::string environment_text(const transport::grpc::EnvironmentInfo& environment) {
  std::string out = "Environment { endpoint: ";
  if (environment.has_endpoint) {
    out += "Some(Endpoint { ";
    append_url(out, "auth_url", environment.auth_url);
    append_url(out, ", repository_url", environment.repository_url);
    append_url(out, ", storage_url", environment.storage_url);
    append_url(out, ", revision_url", environment.revision_url);
    append_url(out, ", lock_url", environment.lock_url);
    append_url(out, ", notification_url", environment.notification_url);
    out += " })";
  } else {
    out += "None";
  }
  out += ", config: ";
  if (environment.config) {
    out += "Some(Config { max_query_batch: ";
    out += environment.config->max_query_batch ? std::to_string(*environment.config->max_query_batch) : "None";
    out += ", compression_mode: ";
    out += environment.config->compression_mode ? std::to_string(*environment.config->compression_mode) : "None";
    out += " })";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

// Where the token is stored and which host it must be meant for.
struct LoginTarget {
  std::string auth_url;
  credential::ParsedUrl audience_url;
};

asio::awaitable<LoginResult<LoginTarget>> find_login_target(const std::string& remote_url,
                                                            const std::string& explicit_auth_url) {
  if (!explicit_auth_url.empty()) {
    VESK_LOG_DEBUG(kLoginLogTarget, "Using explicit auth URL: {}", credential::remote_key_for_log(explicit_auth_url));
    auto parsed = credential::parse_url(explicit_auth_url);
    if (!parsed) {
      co_return std::unexpected(
          error_set::trace_error_with_message<LoginError>(std::move(parsed.error()), "parsing explicit auth URL"));
    }
    co_return LoginTarget{explicit_auth_url, std::move(*parsed)};
  }
  auto endpoint = transport::resolve_endpoint(remote_url);
  if (!endpoint) co_return failed(std::move(endpoint), "parsing remote URL");
  auto connecting = endpoint->connector->connect_environment(transport::WeakConnection(), endpoint->url.serialization);
  auto client = co_await std::move(connecting);
  if (!client) co_return failed(std::move(client), "fetching environment");
  auto querying = (*client)->get_environment();
  auto environment = co_await std::move(querying);
  if (!environment) co_return failed(std::move(environment), "getting environment config");
  VESK_LOG_DEBUG(kLoginLogTarget, "Server environment config: {}", environment_text(*environment));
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
  if (!suitable) return failed(std::move(suitable), "verifying JWT usage for remote");
  return credential::identity_domains(decoded->claims);
}

asio::awaitable<LoginResult<void>> login_own_token(const LoginTarget& target, std::string token) {
  VESK_CO_TRY(domains, checked_domains(token, target.audience_url));
  auto record = credential::parse_user_token(token);
  if (!record) co_return invalid_token();
  auto storing = credential::store_user_token(target.auth_url, record->user_id, std::move(token), std::move(domains));
  auto stored = co_await std::move(storing);
  if (!stored) co_return failed(std::move(stored), "storing user token");
  co_return LoginResult<void>{};
}

asio::awaitable<LoginResult<void>> login_exchanged_token(const LoginTarget& target, std::string token,
                                                         std::string token_type) {
  auto provider = transport::auth::find_auth_provider(target.auth_url);
  if (!provider) co_return failed(std::move(provider), "finding authentication handler");
  VESK_LOG_DEBUG(kLoginLogTarget, "Start auth exchange request");
  auto exchanging = (*provider)->exchange_external_token(target.auth_url, std::move(token), token_type);
  auto exchanged = co_await std::move(exchanging);
  if (!exchanged) co_return failed(std::move(exchanged), "exchanging external token");
  auto record = credential::parse_user_token(exchanged->token);
  if (!record) co_return invalid_token();
  VESK_LOG_DEBUG(kLoginLogTarget, "Auth with {} successful, identity {}", token_type, record->user_id);
  VESK_CO_TRY(domains, checked_domains(exchanged->token, target.audience_url));
  auto storing = credential::store_user_token(target.auth_url, record->user_id, std::move(exchanged->token),
                                              std::move(domains));
  auto stored = co_await std::move(storing);
  if (!stored) co_return failed(std::move(stored), "storing user token");
  if (exchanged->refresh_token) {
    auto storing_refresh = credential::store_refresh_token(target.auth_url, record->user_id,
                                                           std::move(*exchanged->refresh_token));
    auto refresh = co_await std::move(storing_refresh);
    if (!refresh) {
      VESK_LOG_DEBUG(kLoginLogTarget, "Failed to store refresh token for {}: {}", record->user_id,
                     error_set::traced_to_string(refresh.error()));
    }
  }
  co_return LoginResult<void>{};
}

}  // namespace

asio::awaitable<CallOutcome> auth_login_with_token(OperationCall& call, const VeskAuthLoginWithTokenArgs& args) {
  std::string remote_url = text_of(args.remote_url);
  if (remote_url.empty()) {
    auto reading = configured_remote_url(std::filesystem::path(std::string(call.context.args().repository_path())));
    remote_url = co_await std::move(reading);
  }
  VESK_LOG_DEBUG(kLoginLogTarget, "Authenticating using remote {}", credential::remote_key_for_log(remote_url));
  const std::string token_type = text_of(args.token_kind);
  const std::string explicit_auth_url = text_of(args.auth_url);
  auto finding = find_login_target(remote_url, explicit_auth_url);
  auto target = co_await std::move(finding);
  if (!target) co_return CallOutcome::from_error(target.error());
  LoginResult<void> login;
  if (token_type == kOwnTokenType) {
    auto running = login_own_token(*target, text_of(args.token));
    login = co_await std::move(running);
  } else {
    auto running = login_exchanged_token(*target, text_of(args.token), token_type);
    login = co_await std::move(running);
  }
  if (!login) co_return CallOutcome::from_error(login.error());
  co_return CallOutcome::success();
}

}  // namespace vesk::api
