// The repository token exchange: turns an identity's stored user token into a token scoped to one
// repository, and picks the identity when the caller names none.
//
// `authz_exchange` answers the repository token of one identity from a process-wide cache, else from
// the token store, else by an exchange with the authentication service whose result it caches and
// stores. It holds the cache lock across the whole exchange (so the process runs one exchange at a
// time) and takes the token store's locks only inside it, never the other way round.
// `authorize_repository` and `try_identity` never fail: every failure is logged at detail level and
// shows up as empty tokens; the caller decides what an empty result means. Safe from any task.
// Tokens are secrets: no log line carries one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"

namespace vesk::transport::auth {

inline constexpr std::string_view kExchangeLogTarget = "vesk_transport::auth::exchange";

// The repository token of `identity` for the repository, valid for `domain` (the host of the
// server it is meant for). `Internal` when `auth_url` is empty (no authentication), `NotAuthenticated`
// without an identity or a usable user token, `NotAuthorized` when the service refuses, `Internal`
// for any other failure of the exchange.
asio::awaitable<storage::TransportResult<std::string>> authz_exchange(std::string domain, std::string auth_url,
                                                                      std::string identity,
                                                                      base::Id16 repository_id);

// The tokens of one identity: all empty when it has no usable user token; with an all-zero
// repository id the user token alone; else the user token and, when the exchange succeeded, the
// repository token.
asio::awaitable<grpc::AuthorizedTokens> try_identity(std::string auth_url, std::string domain, std::string identity,
                                                     base::Id16 repository_id);

// `try_identity` for the named identity, or, with `identity` empty, for each identity stored for
// `auth_url` in stored order until one is authorized (a repository token when a repository is named,
// else a user token); all empty when none is.
asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string auth_url, std::string domain,
                                                             std::string identity, base::Id16 repository_id);

// The identity walk of `authorize_repository` for the authorizations of the gRPC channels.
std::shared_ptr<grpc::IdentityAuthorizer> exchange_identity_authorizer();

}  // namespace vesk::transport::auth
