// The token store's operations on user tokens: store one after a login or an exchange (encrypted,
// with the domains it may be sent to), store a refresh token beside it, look one up for an
// identity (and a domain), list the identities of an entry key. Writers encrypt before they take
// the token store mutex and re-read the file under it, so entries written by other processes
// survive; readers use the cached map once it is filled and decrypt after releasing the mutex.
// Tokens are secrets: nothing here logs one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "credential/parsed_user_token.h"
#include "credential/token_store_error.h"

namespace vesk::credential {

// Stores `token` for `identity` under the key `remote` (trailing "/" removed); the key's own domain
// is appended to `domains`. An identity already stored there keeps its place and refresh token.
asio::awaitable<TokenStoreResult<void>> store_user_token(std::string remote, std::string identity, std::string token,
                                                         std::vector<std::string> domains);

// Stores `refresh_token` beside the user token of `identity`; `TokenNotFound` when there is none.
asio::awaitable<TokenStoreResult<void>> store_refresh_token(std::string remote, std::string identity,
                                                            std::string refresh_token);

// The stored user token of `identity` at `url`, read into its record; none when there is none or it
// cannot be decrypted or read.
asio::awaitable<std::optional<ParsedUserToken>> load_user_token(std::string url, std::string identity);

// The stored token text of `identity` under the key `url` that may be sent to `domain`;
// `TokenNotFound` when there is none.
asio::awaitable<TokenStoreResult<std::string>> load_user_token_for_domain(std::string domain, std::string url,
                                                                         std::string identity);

// The identities stored under `key`, in stored order (none for an unknown key).
asio::awaitable<std::vector<std::string>> list_identities(std::string key);

}  // namespace vesk::credential
