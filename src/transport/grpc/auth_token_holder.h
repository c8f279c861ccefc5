// The authorization of one repository on one gRPC channel: a shared token cell that every client of
// the channel for that repository reads for each request, and that a background task renews every
// 60 seconds by walking the identities again. `authorize_channel` gives the cached cell, or makes it
// with a first exchange and starts its refresh. It never fails: without an authorized identity the
// tokens are empty. Safe from any task; the token lock is held only to copy or swap the tokens.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/request_metadata.h"

namespace vesk::transport::grpc {

// The tokens one identity walk gave; both empty when no identity could be authorized.
struct AuthorizedTokens {
  std::string user_token;
  std::string repository_token;
  std::string identity;
};

// What the channel's authorization needs of the connection layer: the walk over the identities
// that exchanges a user token for a repository-scoped one. It does not fail; it logs and answers
// empty tokens when no identity could be authorized.
class IdentityAuthorizer {
 public:
  virtual ~IdentityAuthorizer() = default;
  virtual asio::awaitable<AuthorizedTokens> select_authorized_identity(const std::string& auth_url,
                                                                       const std::string& remote,
                                                                       const std::string& identity,
                                                                       const RepositoryId& repository_id) = 0;
};

// What an authorization is made from, kept for every refresh.
struct AuthorizationInputs {
  std::shared_ptr<IdentityAuthorizer> authorizer;
  std::string auth_url;
  std::string identity;
  RepositoryId repository_id{};
  // The pause between refreshes.
  std::chrono::steady_clock::duration refresh_interval = std::chrono::seconds(60);
};

class AuthTokenHolder {
 public:
  AuthTokenHolder(std::string remote, std::string user_token, std::string repository_token)
      : remote_(std::move(remote)), user_token_(std::move(user_token)), repository_token_(std::move(repository_token)) {}

  const std::string& remote() const { return remote_; }
  std::string user_token() const;
  std::string repository_token() const;
  void replace_tokens(std::string user_token, std::string repository_token);

 private:
  const std::string remote_;
  mutable std::shared_mutex lock_;
  std::string user_token_;
  std::string repository_token_;
};

using SharedAuthTokenHolder = std::shared_ptr<AuthTokenHolder>;

// The repository id as 32 lowercase hexadecimal digits: the key of a channel's authorizations.
std::string repository_key(const RepositoryId& repository_id);

asio::awaitable<SharedAuthTokenHolder> authorize_channel(GrpcChannel& channel, AuthorizationInputs inputs);

}  // namespace vesk::transport::grpc
