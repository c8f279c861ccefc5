// User information for user ids. Without ids it is the local lookup of the current user of the
// repository's endpoint. With ids, the caller's own id is answered from its stored user token when
// that can be read, and every other id is asked of the authentication service of the repository's
// server with a repository-scoped token; ids the service does not answer produce no event.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/auth/auth_bodies.h"
#include "api/auth/auth_events.h"
#include "api/context/execution_context.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "base/log/log.h"
#include "base/url_for_log.h"
#include "credential/remote_domain.h"
#include "credential/user_tokens.h"
#include "error_set/error_replacement.h"
#include "error_set/traced_text.h"
#include "revision/repository/remote_connect.h"
#include "transport/auth/auth_provider_registry.h"
#include "transport/auth/exchange.h"

namespace vesk::api {
namespace {

using error_set::UserInfoError;

constexpr std::string_view kTarget = "vesk_revision::auth::userinfo";

template <class E>
error_set::Traced<UserInfoError> user_info_failure(error_set::Traced<E> error, std::string_view context) {
  return error_set::add_context(error_set::convert_into<UserInfoError>(std::move(error)), context);
}

// Takes every copy of `identity` out of `ids`; whether there was one.
bool take_identity(std::vector<std::string>& ids, const std::string& identity) {
  const auto removed = std::ranges::remove(ids, identity);
  const bool found = removed.begin() != ids.end();
  ids.erase(removed.begin(), removed.end());
  return found;
}

// The token that authorizes the lookup. Whatever keeps it from being had, the caller is told only
// that it is not authenticated; the cause goes to the log.
asio::awaitable<Result<std::string, UserInfoError>> lookup_token(const std::string& auth_url,
                                                                const std::string& identity,
                                                                const base::Id16& repository_id) {
  VESK_LOG_DEBUG(kTarget, "Get authorization token for identity {} using auth url {}", identity,
                 base::url_for_log(auth_url));
  auto exchanging = transport::auth::authz_exchange(credential::remote_domain(auth_url), auth_url, identity,
                                                    repository_id);
  auto exchanged = co_await std::move(exchanging);
  co_return error_set::replace_error_logged(std::move(exchanged),
                                            error_set::new_traced<UserInfoError>(error_set::NotAuthenticated{}),
                                            base::LogLevel::Debug);
}

asio::awaitable<CallOutcome> resolve_user_info(revision::RepositoryRef repository, std::vector<std::string> open_ids,
                                               std::string identity) {
  auto connecting = revision::get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return CallOutcome::from_error(user_info_failure(std::move(connection.error()), "Not connected"));
  const std::string auth_url = (*connection)->auth_url();

  if (take_identity(open_ids, identity)) {
    auto loading = credential::load_user_token(auth_url, identity);
    auto record = co_await std::move(loading);
    if (record) {
      VESK_LOG_DEBUG(kTarget, "User info fast path: current user resolved from local token");
      send_user_info_event(identity, user_display_name(*record));
    } else {
      open_ids.push_back(identity);
    }
  }
  if (open_ids.empty()) co_return CallOutcome::success();

  const base::Id16 repository_id = repository->repository_id();
  auto authorizing = lookup_token(auth_url, identity, repository_id);
  auto token = co_await std::move(authorizing);
  if (!token) co_return CallOutcome::from_error(token.error());
  auto provider = transport::auth::find_auth_provider(auth_url);
  if (!provider) {
    co_return CallOutcome::from_error(
        user_info_failure(std::move(provider.error()), "Unable to connect to auth info endpoint"));
  }
  VESK_LOG_DEBUG(kTarget, "Start user info request on repository {} for {} unresolved id(s)",
                 base::id16_to_hex_string(repository_id), open_ids.size());
  auto asking =
      (*provider)->get_user_info(auth_url, std::move(*token), repository_id, std::move(open_ids), running_call_id());
  auto answered = co_await std::move(asking);
  if (!answered) {
    co_return CallOutcome::from_error(user_info_failure(std::move(answered.error()), "Failed auth service request"));
  }
  for (const transport::auth::UserInfo& user : *answered) send_user_info_event(user.user_id, user.display_name);
  VESK_LOG_DEBUG(kTarget, "User info query successful");
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> auth_user_info(OperationCall& call, const VeskAuthUserInfoArgs& args) {
  if (args.user_ids.data == nullptr || args.user_ids.len == 0) {
    auto looking_up = local_user_info(call, std::string(), {}, false);
    co_return co_await std::move(looking_up);
  }
  RepositoryOperation operation = [&call, ids = texts_of(args.user_ids)](revision::RepositoryRef repository) {
    return resolve_user_info(std::move(repository), ids, call.context.identity());
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
