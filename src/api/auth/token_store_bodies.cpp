// The operations on the per-user token store: clear it, list what it holds, report the users known
// from it and log out. They open no repository and write no command log lines.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/auth/auth_bodies.h"
#include "api/auth/auth_endpoint.h"
#include "api/auth/auth_events.h"
#include "api/frame/record_text.h"
#include "base/runtime/blocking.h"
#include "credential/remote_key.h"
#include "credential/token_cipher.h"
#include "credential/token_map_file.h"
#include "credential/user_tokens.h"
#include "error_set/traced.h"

namespace vesk::api {
namespace {

using credential::TokenStoreResult;
using error_set::TokenStoreError;

constexpr std::string_view kAccessingTokenStore = "accessing token store";

std::string join_domains(const std::vector<std::string>& domains) {
  std::string out;
  for (const std::string& domain : domains) {
    if (!out.empty()) out += ", ";
    out += domain;
  }
  return out;
}

// One stored token as read under the mutex, before it is decrypted.
struct ListedToken {
  StoredIdentity identity;
  std::string stored_token;
};

asio::awaitable<std::vector<ListedToken>> read_stored_tokens() {
  std::vector<ListedToken> items;
  credential::TokenStoreState& store = credential::token_store_mutex();
  auto held = co_await store.mutex.lock();
  if (!store.cache) {
    auto lock = co_await credential::lock_token_store_file();
    if (lock) {
      auto loading = [&lock] { return credential::load_token_map(*lock); };
      auto map = co_await base::run_blocking(std::move(loading));
      if (map) store.cache = std::move(*map);
    }
  }
  if (!store.cache) co_return items;
  for (const credential::RemoteIdentity& remote : store.cache->remotes) {
    auto [remote_part, repository_part] = credential::split_remote_key(remote.remote);
    for (const credential::IdentityToken& entry : remote.token) {
      ListedToken item;
      item.identity.remote = remote_part;
      item.identity.repository = repository_part;
      item.identity.user_id = entry.user_id;
      item.identity.acceptable_root_domains = join_domains(entry.acceptable_root_domains);
      item.stored_token = entry.token;
      items.push_back(std::move(item));
    }
  }
  co_return items;
}

// Removes the tokens of `user` from the identity at `index`, and the identity when none is left;
// true when a token went.
bool remove_user_at(credential::TokenMap& map, size_t index, const std::string& user) {
  auto& tokens = map.remotes[index].token;
  const auto removed = std::erase_if(tokens, [&](const credential::IdentityToken& entry) { return entry.user_id == user; });
  if (tokens.empty()) map.remotes.erase(map.remotes.begin() + static_cast<std::ptrdiff_t>(index));
  return removed > 0;
}

// The change a logout makes to `map`; true when anything was removed.
bool apply_logout(credential::TokenMap& map, const std::string& endpoint, const std::string& repository,
                  const std::string& user) {
  if (user.empty()) {
    const std::string_view remote = credential::trim_remote_key(endpoint);
    const auto removed = std::erase_if(map.remotes, [&](const credential::RemoteIdentity& identity) {
      return credential::matches_remote_key(identity.remote, remote);
    });
    return removed > 0;
  }
  if (repository.empty()) {
    const std::string_view remote = credential::trim_remote_key(endpoint);
    bool changed = false;
    for (size_t index = map.remotes.size(); index-- > 0;) {
      if (credential::matches_remote_key(map.remotes[index].remote, remote)) changed |= remove_user_at(map, index, user);
    }
    return changed;
  }
  const std::string key = endpoint + "/" + repository;
  for (size_t index = 0; index < map.remotes.size(); ++index) {
    if (map.remotes[index].remote == key) return remove_user_at(map, index, user);
  }
  return false;
}

// The logout's change under both locks. The cached map takes the change only once the file holds
// it, so a failed write leaves file and cache alike.
asio::awaitable<TokenStoreResult<void>> remove_tokens(std::string endpoint, std::string repository, std::string user) {
  credential::TokenStoreState& store = credential::token_store_mutex();
  auto held = co_await store.mutex.lock();
  auto lock = co_await credential::lock_token_store_file();
  if (!lock) co_return std::unexpected(std::move(forward(std::move(lock), kAccessingTokenStore).error()));
  auto reloading = [&lock, &store] { credential::reload_token_map(*lock, store.cache); };
  co_await base::run_blocking(std::move(reloading));
  // A file that cannot be read and was never read holds nothing this process could remove.
  if (!store.cache) co_return TokenStoreResult<void>{};
  credential::TokenMap changed = *store.cache;
  if (!apply_logout(changed, endpoint, repository, user)) co_return TokenStoreResult<void>{};
  auto storing = [&lock, &changed] { return credential::store_token_map(*lock, changed); };
  auto written = co_await base::run_blocking(std::move(storing));
  if (!written) co_return std::unexpected(std::move(forward(std::move(written), kAccessingTokenStore).error()));
  store.cache = std::move(changed);
  co_return TokenStoreResult<void>{};
}

std::filesystem::path repository_path_of(const OperationCall& call) {
  return std::filesystem::path(std::string(call.context.args().repository_path()));
}

// A looked-up user: the record when its token is stored.
struct UserEntry {
  std::string user_id;
  std::string display_name;
  std::optional<credential::ParsedUserToken> record;
};

}  // namespace

asio::awaitable<CallOutcome> local_user_info(OperationCall& call, std::string endpoint_text,
                                             std::vector<std::string> user_ids, bool detailed) {
  auto resolving = resolve_auth_endpoint(std::move(endpoint_text), repository_path_of(call));
  auto endpoint = co_await std::move(resolving);
  if (!endpoint) co_return CallOutcome::from_error(endpoint.error());
  if (user_ids.empty()) {
    auto listing = credential::list_identities(*endpoint);
    auto stored = co_await std::move(listing);
    if (!stored.empty()) user_ids.push_back(std::move(stored.front()));
  }
  std::vector<UserEntry> entries;
  for (std::string& id : user_ids) {
    auto loading = credential::load_user_token(*endpoint, id);
    auto record = co_await std::move(loading);
    if (record) {
      std::string user_id = record->user_id;
      std::string display(user_display_name(*record));
      entries.push_back({std::move(user_id), std::move(display), std::move(record)});
    } else {
      entries.push_back({id, id, std::nullopt});
    }
  }
  for (const UserEntry& entry : entries) {
    if (detailed && entry.record) {
      send_user_token_event(*entry.record);
    } else {
      send_user_info_event(entry.user_id, entry.display_name);
    }
  }
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> auth_clear(OperationCall&, const VeskAuthClearArgs&) {
  auto cleared = co_await credential::clear_user_tokens();
  if (!cleared) cleared = forward(std::move(cleared), kAccessingTokenStore);
  co_return CallOutcome::from_result(cleared);
}

asio::awaitable<CallOutcome> auth_list(OperationCall&, const VeskAuthListArgs& args) {
  const bool include_tokens = args.list_flag != 0;
  std::vector<ListedToken> items = co_await read_stored_tokens();
  for (ListedToken& item : items) {
    auto decrypting = credential::decrypt_user_token(std::move(item.stored_token));
    auto token = co_await std::move(decrypting);
    if (!token) continue;
    std::string text = std::move(*token);
    if (auto record = credential::parse_user_token(text)) item.identity.expires_at = record->expires_at;
    if (include_tokens) item.identity.token = std::move(text);
  }
  for (const ListedToken& item : items) send_identity_event(item.identity);
  co_return CallOutcome::success();
}

asio::awaitable<CallOutcome> auth_logout(OperationCall& call, const VeskAuthLogoutArgs& args) {
  auto resolving = resolve_auth_endpoint(text_of(args.first_text), repository_path_of(call));
  auto endpoint = co_await std::move(resolving);
  if (!endpoint) co_return CallOutcome::from_error(endpoint.error());
  auto removing = remove_tokens(std::move(*endpoint), text_of(args.second_text), text_of(args.third_text));
  auto removed = co_await std::move(removing);
  co_return CallOutcome::from_result(removed);
}

asio::awaitable<CallOutcome> auth_local_user_info(OperationCall& call, const VeskAuthLocalUserInfoArgs& args) {
  auto looking_up = local_user_info(call, text_of(args.lookup_text), texts_of(args.user_ids), args.local_flag != 0);
  co_return co_await std::move(looking_up);
}

}  // namespace vesk::api
