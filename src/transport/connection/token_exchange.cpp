#include "transport/connection/token_exchange.h"

#include <mutex>
#include <utility>

#include "transport/auth/exchange.h"

namespace vesk::transport {
namespace {

std::mutex& exchange_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TokenExchange>& exchange_slot() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* slot = new std::shared_ptr<TokenExchange>;
  return *slot;
}

std::shared_ptr<TokenExchange> installed_exchange() {
  std::lock_guard guard(exchange_lock());
  return exchange_slot();
}

}  // namespace

void install_token_exchange(std::shared_ptr<TokenExchange> exchange) {
  std::lock_guard guard(exchange_lock());
  exchange_slot() = std::move(exchange);
}

asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string auth_url, std::string domain,
                                                             std::string identity, base::Id16 repository_id) {
  auto exchange = installed_exchange();
  if (!exchange) {
    auto authorizing = auth::authorize_repository(std::move(auth_url), std::move(domain), std::move(identity),
                                                  repository_id);
    co_return co_await std::move(authorizing);
  }
  auto authorizing =
      exchange->authorize_repository(std::move(auth_url), std::move(domain), std::move(identity), repository_id);
  co_return co_await std::move(authorizing);
}

asio::awaitable<storage::TransportResult<std::string>> authz_exchange(std::string domain, std::string auth_url,
                                                                      std::string identity,
                                                                      base::Id16 repository_id) {
  auto exchange = installed_exchange();
  if (!exchange) {
    auto exchanging = auth::authz_exchange(std::move(domain), std::move(auth_url), std::move(identity), repository_id);
    co_return co_await std::move(exchanging);
  }
  auto exchanging = exchange->authz_exchange(std::move(domain), std::move(auth_url), std::move(identity), repository_id);
  co_return co_await std::move(exchanging);
}

}  // namespace vesk::transport
