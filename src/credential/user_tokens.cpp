/*
 * Stores user and refresh tokens per remote and identity and loads them back, over a map that is
 * cached in memory and kept in a file. The cache belongs to the state that token_store_mutex()
 * returns and is used only while its mutex is held. Writers encrypt first, then take the mutex and
 * the file lock, re-read the file, change the map and write it back. Readers fill an empty cache
 * from the file, copy the stored token out, release the mutex and then decrypt.
 */
#include "credential/user_tokens.h"

#include <utility>

#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "base/url_for_log.h"
#include "credential/domain_check.h"
#include "credential/remote_domain.h"
#include "credential/remote_key.h"
#include "credential/token_cipher.h"
#include "credential/token_map_file.h"

namespace vesk::credential {
namespace {

RemoteIdentity* find_remote(TokenMap& map, std::string_view key) {
  for (RemoteIdentity& remote : map.remotes) {
    if (remote.remote == key) return &remote;
  }
  return nullptr;
}

// The first match wins. The pointer leads into the map, so it must be used before entries are
// added and while the mutex is held.
IdentityToken* find_identity(TokenMap& map, std::string_view key, std::string_view identity) {
  RemoteIdentity* remote = find_remote(map, key);
  if (remote == nullptr) return nullptr;
  for (IdentityToken& entry : remote->token) {
    if (entry.user_id == identity) return &entry;
  }
  return nullptr;
}

void put_identity(std::optional<TokenMap>& cache, std::string_view key, IdentityToken entry) {
  if (!cache) cache.emplace();
  if (IdentityToken* existing = find_identity(*cache, key, entry.user_id)) {
    // A replaced entry hands its refresh token on, so storing a new user token does not discard
    // it.
    entry.refresh_token = std::move(existing->refresh_token);
    *existing = std::move(entry);
  } else if (RemoteIdentity* remote = find_remote(*cache, key)) {
    remote->token.push_back(std::move(entry));
  } else {
    cache->remotes.push_back(RemoteIdentity{std::string(key), {std::move(entry)}});
  }
}

// The first token of `identity` that may be sent to `domain` (an entry without domains accepts any).
std::optional<std::string> token_for_domain(const RemoteIdentity& remote, std::string_view identity,
                                            std::string_view domain) {
  for (const IdentityToken& entry : remote.token) {
    // An identity may have several entries with different domains, so the search goes on after one
    // that does not fit.
    if (entry.user_id != identity) continue;
    if (entry.acceptable_root_domains.empty() || domain_matches_any(domain, entry.acceptable_root_domains)) {
      return entry.token;
    }
  }
  return std::nullopt;
}

// Fills the cached map from the file when it is empty; a failure leaves it empty. The caller holds
// the token store mutex.
asio::awaitable<void> fill_cached_map(TokenStoreState& store) {
  // A cache that is already filled is used as it stands, without looking at the file again.
  if (store.cache) co_return;
  auto lock = co_await lock_token_store_file();
  if (!lock) co_return;
  auto loading = [&lock] { return load_token_map(*lock); };
  auto map = co_await base::run_blocking(std::move(loading));
  if (map) store.cache = std::move(*map);
}

// The trimmed key, or none (logged) when the key or the identity is empty.
std::optional<std::string_view> lookup_key(std::string_view url, std::string_view identity) {
  // The result is a view into `url`. The callers hold that text as a by-value coroutine parameter,
  // which outlives their suspensions.
  const std::string_view key = trim_remote_key(url);
  if (key.empty()) {
    VESK_LOG_DEBUG(kTokenStoreLogTarget, "Load user token failed, no auth endpoint provided");
    return std::nullopt;
  }
  if (identity.empty()) {
    VESK_LOG_DEBUG(kTokenStoreLogTarget, "Load user token failed, no identity");
    return std::nullopt;
  }
  return key;
}

// Applies `change` to the cached map re-read from the file and stores the map, under both locks.
template <class Change>
asio::awaitable<TokenStoreResult<void>> change_token_map(Change change) {
  // Despite its name, the call returns the whole shared state, with the mutex and the cache
  // together.
  TokenStoreState& store = token_store_mutex();
  auto held = co_await store.mutex.lock();
  auto lock = co_await lock_token_store_file();
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  // Without this re-read, writing the cache back would drop entries that reached the file after it
  // was cached.
  auto reloading = [&lock, &store] { reload_token_map(*lock, store.cache); };
  co_await base::run_blocking(std::move(reloading));
  auto changed = change(store.cache);
  // A refused change ends here, before anything is written.
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // A `change` that succeeds must leave a map in the cache, because it is dereferenced here
  // without a check.
  auto storing = [&lock, &store] { return store_token_map(*lock, *store.cache); };
  co_return co_await base::run_blocking(std::move(storing));
}

}  // namespace

asio::awaitable<TokenStoreResult<void>> store_user_token(std::string remote, std::string identity, std::string token,
                                                         std::vector<std::string> domains) {
  const std::string key(trim_remote_key(remote));
  // Adding the remote's own domain keeps the list from being empty, which token_for_domain would
  // take as permission for any domain.
  domains.push_back(remote_domain(key));
  // Encrypting before the locks are taken means that a failure leaves the map untouched and that
  // no other caller waits for it.
  auto stored = co_await encrypt_user_token(std::move(token));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  IdentityToken entry{std::move(identity), std::move(*stored), std::move(domains), std::nullopt};
  co_return co_await change_token_map([&](std::optional<TokenMap>& cache) -> TokenStoreResult<void> {
    put_identity(cache, key, std::move(entry));
    return {};
  });
}

asio::awaitable<TokenStoreResult<void>> store_refresh_token(std::string remote, std::string identity,
                                                            std::string refresh_token) {
  const std::string key(trim_remote_key(remote));
  auto stored = co_await encrypt_user_token(std::move(refresh_token));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return co_await change_token_map([&](std::optional<TokenMap>& cache) -> TokenStoreResult<void> {
    // A refresh token is only attached to an existing entry, so the user token has to be stored
    // first.
    IdentityToken* entry = cache ? find_identity(*cache, key, identity) : nullptr;
    if (entry == nullptr) {
      VESK_LOG_DEBUG(kTokenStoreLogTarget, "No identity entry found for {} at {}, cannot store refresh token",
                     identity, base::url_for_log(key));
      return std::unexpected(error_set::new_traced<error_set::TokenStoreError>(error_set::TokenNotFound{}));
    }
    entry->refresh_token = std::move(*stored);
    return {};
  });
}

// A missing key, a missing entry and a failed decryption all give an empty result. The entry's
// accepted domains are not consulted here.
asio::awaitable<std::optional<ParsedUserToken>> load_user_token(std::string url, std::string identity) {
  VESK_LOG_DEBUG(kJwtLogTarget, "Get user {} info from {}", identity, base::url_for_log(url));
  const auto key = lookup_key(url, identity);
  if (!key) co_return std::nullopt;
  // The token is copied while the mutex is held, since the entry may change afterwards; the inner
  // block releases the mutex before the decryption.
  std::optional<std::string> stored;
  {
    TokenStoreState& store = token_store_mutex();
    auto held = co_await store.mutex.lock();
    co_await fill_cached_map(store);
    if (store.cache) {
      if (const IdentityToken* entry = find_identity(*store.cache, *key, identity)) stored = entry->token;
    }
  }
  if (!stored) co_return std::nullopt;
  auto token = co_await decrypt_user_token(std::move(*stored));
  if (!token) co_return std::nullopt;
  co_return parse_user_token(std::move(*token));
}

// Passes a decryption error on to the caller, unlike load_user_token. A map file that cannot be
// read leaves the cache empty and so shows up as TokenNotFound.
asio::awaitable<TokenStoreResult<std::string>> load_user_token_for_domain(std::string domain, std::string url,
                                                                         std::string identity) {
  const auto key = lookup_key(url, identity);
  if (!key) co_return std::unexpected(error_set::new_traced<error_set::TokenStoreError>(error_set::TokenNotFound{}));
  std::optional<std::string> stored;
  {
    TokenStoreState& store = token_store_mutex();
    auto held = co_await store.mutex.lock();
    co_await fill_cached_map(store);
    if (const RemoteIdentity* remote = store.cache ? find_remote(*store.cache, *key) : nullptr) {
      stored = token_for_domain(*remote, identity, domain);
    }
  }
  if (!stored) co_return std::unexpected(error_set::new_traced<error_set::TokenStoreError>(error_set::TokenNotFound{}));
  co_return co_await decrypt_user_token(std::move(*stored));
}

// Compares the key as given, so it must already have the trimmed form under which tokens are
// stored. An unknown key or an unreadable file gives an empty list.
asio::awaitable<std::vector<std::string>> list_identities(std::string key) {
  std::vector<std::string> identities;
  TokenStoreState& store = token_store_mutex();
  auto held = co_await store.mutex.lock();
  co_await fill_cached_map(store);
  if (RemoteIdentity* remote = store.cache ? find_remote(*store.cache, key) : nullptr) {
    for (const IdentityToken& entry : remote->token) identities.push_back(entry.user_id);
  }
  co_return identities;
}

}  // namespace vesk::credential
