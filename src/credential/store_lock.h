// The lock file beside a store file of the credential directory ("<file>.lock"), taken without
// blocking the calling task: the wait for the exclusive lock runs on the blocking pool, inside the
// caller's execution context. The guard unlocks, then closes, when released.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "base/fs/lock_file.h"
#include "credential/token_store_error.h"

namespace vesk::credential {

using FileLockGuard = base::LockFileGuard;

// The lock on the lock file of `guarded_file`; on failure the `Internal` error "Failed to lock store
// file" (logged as a warning when the lock itself failed).
asio::awaitable<TokenStoreResult<FileLockGuard>> lock_store_file(std::filesystem::path guarded_file);

}  // namespace vesk::credential
