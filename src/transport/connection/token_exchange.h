// What connections need of the token exchange: choosing an identity for a server (and proving it
// can authenticate), and exchanging an identity's user token for a repository-scoped one. The
// token store's exchange answers unless another one is installed (tests put a scripted one in).
// Installing and reading are thread-safe.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"

namespace vesk::transport {

class TokenExchange {
 public:
  virtual ~TokenExchange() = default;
  // The tokens of `identity`, or with an empty identity of the first stored identity that works;
  // all empty when none could be used. Never fails.
  virtual asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string auth_url, std::string domain,
                                                                       std::string identity,
                                                                       base::Id16 repository_id) = 0;
  // The repository-scoped token of `identity` for the repository.
  virtual asio::awaitable<storage::TransportResult<std::string>> authz_exchange(std::string domain,
                                                                                std::string auth_url,
                                                                                std::string identity,
                                                                                base::Id16 repository_id) = 0;
};

// Installs an exchange in place of the token store's; a later call replaces it (null restores the
// token store's).
void install_token_exchange(std::shared_ptr<TokenExchange> exchange);

// The installed exchange's answers, else those of the token store's exchange.
asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string auth_url, std::string domain,
                                                             std::string identity, base::Id16 repository_id);
asio::awaitable<storage::TransportResult<std::string>> authz_exchange(std::string domain, std::string auth_url,
                                                                      std::string identity,
                                                                      base::Id16 repository_id);

}  // namespace vesk::transport
