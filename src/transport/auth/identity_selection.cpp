// The identity side of the exchange: which stored identity serves a repository, and the log lines
// that tell when that choice changes.
#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>

#include "base/log/log.h"
#include "credential/parsed_user_token.h"
#include "credential/user_tokens.h"
#include "error_set/traced_text.h"
#include "transport/auth/exchange.h"
#include "transport/auth/token_expiry.h"

namespace vesk::transport::auth {
namespace {

// The last selection that was logged, so that a busy process logs each change once. The lock is
// held only to compare and replace, never while logging or waiting.
template <class Selection>
class LastSelection {
 public:
  // True when `selection` differs from the one held, which it then replaces.
  bool change_to(const Selection& selection) {
    std::lock_guard guard(lock_);
    if (last_ == selection) return false;
    last_ = selection;
    return true;
  }

 private:
  std::mutex lock_;
  std::optional<Selection> last_;
};

using AuthenticatedSelection = std::tuple<std::string, std::string>;
using AuthorizedSelection = std::tuple<std::string, base::Id16, std::string>;

LastSelection<AuthenticatedSelection>& last_authenticated_identity() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* record = new LastSelection<AuthenticatedSelection>;
  return *record;
}

LastSelection<AuthorizedSelection>& last_authorized_identity() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* record = new LastSelection<AuthorizedSelection>;
  return *record;
}

bool is_zero(const base::Id16& id) {
  return std::all_of(id.bytes.begin(), id.bytes.end(), [](uint8_t b) { return b == 0; });
}

bool is_authorized(const grpc::AuthorizedTokens& tokens, const base::Id16& repository_id) {
  return is_zero(repository_id) ? !tokens.user_token.empty() : !tokens.repository_token.empty();
}

class ExchangeIdentityAuthorizer final : public grpc::IdentityAuthorizer {
 public:
  asio::awaitable<grpc::AuthorizedTokens> select_authorized_identity(const std::string& auth_url,
                                                                     const std::string& remote,
                                                                     const std::string& identity,
                                                                     const grpc::RepositoryId& repository_id) override {
    const base::Id16 repository{repository_id};
    auto authorizing = authorize_repository(auth_url, remote, identity, repository);
    co_return co_await std::move(authorizing);
  }
};

}  // namespace

asio::awaitable<grpc::AuthorizedTokens> try_identity(std::string auth_url, std::string domain, std::string identity,
                                                     base::Id16 repository_id) {
  auto user_token = co_await credential::load_user_token_for_domain(domain, auth_url, identity);
  if (!user_token) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Auth exchange failed, no user authentication token found for {}", identity);
    co_return grpc::AuthorizedTokens{};
  }
  // A token that cannot be read has no expiry to test; it is tried as it is.
  if (auto parsed = credential::parse_user_token(*user_token); parsed && token_expired(parsed->expires_at)) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Skipping identity {}, authn token is expired", identity);
    co_return grpc::AuthorizedTokens{};
  }

  if (is_zero(repository_id)) {
    if (last_authenticated_identity().change_to({identity, domain})) {
      VESK_LOG_DEBUG(kExchangeLogTarget, "Selected identity {}, authenticated for {}", identity, domain);
    }
    co_return grpc::AuthorizedTokens{std::move(*user_token), {}, std::move(identity)};
  }

  auto repository_token = co_await authz_exchange(domain, auth_url, identity, repository_id);
  if (!repository_token) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Auth exchange failed for repository {}: {}",
                   base::id16_to_hex_string(repository_id), error_set::traced_to_string(repository_token.error()));
    co_return grpc::AuthorizedTokens{std::move(*user_token), {}, std::move(identity)};
  }
  if (last_authorized_identity().change_to({identity, repository_id, domain})) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Selected identity {}, authorized for repository {} on {}", identity,
                   base::id16_to_hex_string(repository_id), domain);
  }
  co_return grpc::AuthorizedTokens{std::move(*user_token), std::move(*repository_token), std::move(identity)};
}

asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string auth_url, std::string domain,
                                                             std::string identity, base::Id16 repository_id) {
  if (!identity.empty()) co_return co_await try_identity(auth_url, domain, identity, repository_id);

  std::vector<std::string> identities = co_await credential::list_identities(auth_url);
  for (std::string& candidate : identities) {
    auto tokens = co_await try_identity(auth_url, domain, std::move(candidate), repository_id);
    if (is_authorized(tokens, repository_id)) co_return tokens;
  }
  if (!is_zero(repository_id)) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "No identity could be authorized for repository {}",
                   base::id16_to_hex_string(repository_id));
  }
  co_return grpc::AuthorizedTokens{};
}

std::shared_ptr<grpc::IdentityAuthorizer> exchange_identity_authorizer() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* authorizer = new std::shared_ptr<grpc::IdentityAuthorizer>(std::make_shared<ExchangeIdentityAuthorizer>());
  return *authorizer;
}

}  // namespace vesk::transport::auth
