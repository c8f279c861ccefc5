// The token map file "tokens.toml" and the process-wide copy of its content. Every reader and
// writer follows one order: take the token store mutex, then the file's lock file
// (`lock_token_store_file`), use the file and the cached map, release the lock file, then the mutex.
// The mutex guards the cached map between tasks of the process, the lock file guards the file
// between processes.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "credential/store_lock.h"
#include "credential/token_map.h"
#include "credential/token_store_error.h"

namespace vesk::credential {

// The process's cached token map, none until an operation fills it. `cache` may be read or changed
// only by the holder of `mutex`.
struct TokenStoreState {
  base::AsyncMutex mutex;
  std::optional<TokenMap> cache;
};

// Created on first use, lives until the process ends.
TokenStoreState& token_store_mutex();

// The lock on "tokens.toml.lock", the credential base directory made first when missing.
asio::awaitable<TokenStoreResult<FileLockGuard>> lock_token_store_file();

// `lock` proves that the caller holds the token map's lock file.
TokenStoreResult<TokenMap> load_token_map(const FileLockGuard& lock);
TokenStoreResult<void> store_token_map(const FileLockGuard& lock, const TokenMap& map);
// Replaces `cache` with the file's map when it can be read; otherwise leaves it as it was.
void reload_token_map(const FileLockGuard& lock, std::optional<TokenMap>& cache);

// Empties the token map file (and the cached map, when one is cached): every stored token goes.
asio::awaitable<TokenStoreResult<void>> clear_user_tokens();

}  // namespace vesk::credential
