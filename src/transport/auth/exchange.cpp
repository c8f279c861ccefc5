#include "transport/auth/exchange.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/log/log.h"
#include "base/runtime/async_mutex.h"
#include "base/url_for_log.h"
#include "credential/domain_check.h"
#include "credential/jwt_user_info.h"
#include "credential/parsed_user_token.h"
#include "credential/remote_domain.h"
#include "credential/user_tokens.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "error_set/debug_text.h"
#include "error_set/messages/context.h"
#include "transport/auth/auth_provider_registry.h"
#include "transport/auth/token_expiry.h"

namespace vesk::transport::auth {
namespace {

using storage::TransportError;
namespace msg = error_set::msg::transport_auth_exchange;

// One cached repository token: for this authentication URL, identity, repository and server host.
struct TokenKey {
  std::string auth_url;
  std::string identity;
  std::string repository_hex;
  std::string domain;
  bool operator==(const TokenKey&) const = default;
};

struct TokenKeyHash {
  size_t operator()(const TokenKey& key) const {
    const std::hash<std::string> hash;
    size_t seed = 0;
    for (const std::string* part : {&key.auth_url, &key.identity, &key.repository_hex, &key.domain}) {
      seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// The process-wide cache of repository tokens. Its lock is held across a whole exchange; entries
// are only ever overwritten.
struct TokenCache {
  base::AsyncMutex lock;
  std::unordered_map<TokenKey, std::string, TokenKeyHash> tokens;
};

TokenCache& token_cache() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* cache = new TokenCache;
  return *cache;
}

// The key as log lines show it: its four texts quoted, the URL without any user info.
std::string key_for_log(const TokenKey& key) {
  std::string out = "(";
  error_set::append_debug_quoted(out, base::url_for_log(key.auth_url));
  for (const std::string* part : {&key.identity, &key.repository_hex, &key.domain}) {
    out += ", ";
    error_set::append_debug_quoted(out, *part);
  }
  out += ')';
  return out;
}

// The cached token of the key, else the stored one; none when neither is there.
asio::awaitable<std::optional<std::string>> candidate_token(TokenCache& cache, const TokenKey& key,
                                                            const std::string& stored_key) {
  if (auto found = cache.tokens.find(key); found != cache.tokens.end()) co_return found->second;
  auto stored = co_await credential::load_user_token_for_domain(key.domain, stored_key, key.identity);
  if (!stored || stored->empty()) co_return std::nullopt;
  co_return std::move(*stored);
}

// True when the candidate can be served: it reads as a token and has not expired.
bool usable_candidate(const std::string& candidate, const TokenKey& key) {
  auto parsed = credential::parse_user_token(candidate);
  if (!parsed) {
    VESK_LOG_WARN(kExchangeLogTarget, "Invalid authz token found for {}", key_for_log(key));
    return false;
  }
  if (token_expired(parsed->expires_at)) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Authz token for {} has expired", key_for_log(key));
    return false;
  }
  return true;
}

// The identity's user token for the exchange; it must be stored for a domain the authentication
// service's host is part of.
asio::awaitable<std::optional<credential::ParsedUserToken>> user_token_for_exchange(const std::string& auth_url,
                                                                                const std::string& identity) {
  VESK_LOG_DEBUG(credential::kJwtLogTarget, "Get user {} info from {}", identity,
                 base::url_for_log(auth_url));
  auto stored = co_await credential::load_user_token_for_domain(credential::remote_domain(auth_url), auth_url, identity);
  if (!stored) co_return std::nullopt;
  co_return credential::parse_user_token(std::move(*stored));
}

// A new repository token from the authentication service, checked to be a token for `domain`;
// gives the token's own domains beside it.
asio::awaitable<TransportResult<std::pair<std::string, std::vector<std::string>>>> exchange_new_token(
    const std::string& domain, const std::string& auth_url, const std::string& user_token,
    base::Id16 repository_id) {
  VESK_CO_TRY(provider, forward(find_auth_provider(auth_url), msg::kUnableToConnectToAuthExchangeEndpoint));
  auto answer = co_await provider->exchange_repository_token(auth_url, user_token, repository_id);
  if (!answer) {
    if (answer.error().inner.is<error_set::NotAuthorized>()) {
      co_return std::unexpected(error_set::new_traced<TransportError>(error_set::NotAuthorized{}));
    }
    co_return std::unexpected(
        error_set::trace_error_with_message<TransportError>(std::move(answer.error()), msg::kFailedToExchangeToken));
  }
  std::string token = std::move(answer->token);
  if (token.empty()) {
    co_return std::unexpected(error_set::internal_from_text<TransportError>("Empty token response"));
  }
  auto decoded = credential::decode_jwt_user_info(token);
  if (!decoded) {
    co_return std::unexpected(
        error_set::trace_error_with_message<TransportError>(std::move(decoded.error()), "Could not decode token"));
  }
  auto suitable = credential::check_jwt_audience_domain(decoded->claims, domain);
  if (!suitable) {
    VESK_LOG_WARN(kExchangeLogTarget, "{}", error_set::traced_to_string(suitable.error()));
    co_return std::unexpected(error_set::trace_error_with_message<TransportError>(
        std::move(suitable.error()), "The token is not suitable for what you intend to do",
        error_set::kTokenExchangeErrorPosition));
  }
  co_return std::pair{std::move(token), credential::identity_domains(decoded->claims)};
}

}  // namespace

asio::awaitable<TransportResult<std::string>> authz_exchange(std::string domain, std::string auth_url,
                                                             std::string identity, base::Id16 repository_id) {
  if (auth_url.empty()) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "No auth url, unable to perform authz exchange");
    co_return std::unexpected(error_set::internal_from_text<TransportError>("Environment does not use authentication"));
  }
  if (identity.empty()) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "No identity, unable to perform authz exchange");
    co_return std::unexpected(error_set::new_traced<TransportError>(error_set::NotAuthenticated{}));
  }
  TokenKey key{auth_url, identity, base::id16_to_hex_string(repository_id), domain};
  const std::string stored_key = auth_url + "/" + key.repository_hex;

  TokenCache& cache = token_cache();
  auto held = co_await cache.lock.lock();
  auto candidate = co_await candidate_token(cache, key, stored_key);
  if (candidate) {
    if (usable_candidate(*candidate, key)) {
      cache.tokens.insert_or_assign(std::move(key), *candidate);
      co_return std::move(*candidate);
    }
  }

  auto user_token = co_await user_token_for_exchange(auth_url, identity);
  if (!user_token) {
    VESK_LOG_DEBUG(kExchangeLogTarget, "Not authenticated, unable to perform authz exchange");
    co_return std::unexpected(error_set::new_traced<TransportError>(error_set::NotAuthenticated{}));
  }
  VESK_CO_TRY(fresh, co_await exchange_new_token(domain, auth_url, user_token->token, repository_id));
  auto& [token, domains] = fresh;
  cache.tokens.insert_or_assign(std::move(key), token);
  auto stored = co_await credential::store_user_token(stored_key, identity, token, std::move(domains));
  if (!stored) VESK_LOG_WARN(kExchangeLogTarget, "Failed to store token: {}", error_set::traced_to_string(stored.error()));
  co_return std::move(token);
}

}  // namespace vesk::transport::auth
