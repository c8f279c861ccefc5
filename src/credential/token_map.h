// The content of the token map file: per entry key (an authentication endpoint, or an endpoint and
// a repository), the identities that logged in there with their stored, encrypted tokens. Lists
// keep file order. Plain values; the process-wide copy is owned by the token store mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::credential {

struct IdentityToken {
  std::string user_id;
  // The user token in its stored form: encrypted, then base64.
  std::string token;
  // The domains the token may be sent to.
  std::vector<std::string> acceptable_root_domains;
  // A refresh token in the same stored form, when one was stored.
  std::optional<std::string> refresh_token;

  friend bool operator==(const IdentityToken&, const IdentityToken&) = default;
};

struct RemoteIdentity {
  std::string remote;
  std::vector<IdentityToken> token;

  friend bool operator==(const RemoteIdentity&, const RemoteIdentity&) = default;
};

struct TokenMap {
  std::vector<RemoteIdentity> remotes;

  friend bool operator==(const TokenMap&, const TokenMap&) = default;
};

}  // namespace vesk::credential
