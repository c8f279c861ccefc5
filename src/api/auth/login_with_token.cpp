// The login with a token the caller already holds: either this system's own user token, checked
// against the remote and stored as it is, or another identity service's token, exchanged at the
// authentication service for a user token first. Tokens never reach a log line.
#include <optional>
#include <string>

#include "api/auth/auth_bodies.h"
#include "api/auth/auth_endpoint.h"
#include "api/auth/login_steps.h"
#include "api/frame/record_text.h"
#include "base/log/log.h"
#include "base/url_for_log.h"
#include "credential/domain_check.h"
#include "credential/jwt_user_info.h"
#include "credential/parsed_user_token.h"
#include "credential/remote_domain.h"
#include "credential/url.h"
#include "credential/user_tokens.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "error_set/debug_text.h"
#include "error_set/traced.h"
#include "error_set/traced_text.h"
#include "transport/auth/auth_provider_registry.h"
#include "transport/connection/endpoint.h"
#include "transport/grpc/environment_client.h"

namespace vesk::api {
namespace {

constexpr std::string_view kOwnTokenType = "vesk";

std::unexpected<error_set::Traced<LoginError>> invalid_token() {
  return std::unexpected(error_set::internal_from_text<LoginError>("Invalid token", error_set::kLoginTokenErrorPosition));
}

asio::awaitable<LoginResult<void>> login_own_token(const LoginTarget& target, std::string token) {
  VESK_CO_TRY(domains, checked_domains(token, target.audience_url));
  auto record = credential::parse_user_token(token);
  if (!record) co_return invalid_token();
  auto storing = credential::store_user_token(target.auth_url, record->user_id, std::move(token), std::move(domains));
  auto stored = co_await std::move(storing);
  if (!stored) co_return login_failed(std::move(stored), "storing user token");
  co_return LoginResult<void>{};
}

asio::awaitable<LoginResult<void>> login_exchanged_token(const LoginTarget& target, std::string token,
                                                         std::string token_type) {
  auto provider = transport::auth::find_auth_provider(target.auth_url);
  if (!provider) co_return login_failed(std::move(provider), "finding authentication handler");
  VESK_LOG_DEBUG(kLoginLogTarget, "Start auth exchange request");
  auto exchanging = (*provider)->exchange_external_token(target.auth_url, std::move(token), token_type);
  auto exchanged = co_await std::move(exchanging);
  if (!exchanged) co_return login_failed(std::move(exchanged), "exchanging external token");
  auto record = credential::parse_user_token(exchanged->token);
  if (!record) co_return invalid_token();
  VESK_LOG_DEBUG(kLoginLogTarget, "Auth with {} successful, identity {}", token_type, record->user_id);
  VESK_CO_TRY(domains, checked_domains(exchanged->token, target.audience_url));
  auto storing = credential::store_user_token(target.auth_url, record->user_id, std::move(exchanged->token),
                                              std::move(domains));
  auto stored = co_await std::move(storing);
  if (!stored) co_return login_failed(std::move(stored), "storing user token");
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
  VESK_LOG_DEBUG(kLoginLogTarget, "Authenticating using remote {}", base::url_for_log(remote_url));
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
  co_return CallOutcome::from_result(login);
}

}  // namespace vesk::api
