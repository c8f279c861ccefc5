// The exclusive access of this process to a repository directory: an advisory lock on its `lock`
// file, shared by every open context of the repository in the process and released when the last
// of them is gone. Another process that opens the repository waits until then. Safe from any task.
#pragma once

#include <filesystem>
#include <functional>

#include <asio/awaitable.hpp>

#include "error_set/traced.h"
#include "revision/repository/lock_file.h"

namespace vesk::revision {

// The repository's lock: the one this process already holds, or a new one, waiting (on the blocking
// pool) for as long as another process holds it. Fails with "Failed to get exclusive access to
// repository". Once the lock is held, `under_lock` runs on the blocking pool: in the job that took a
// new lock, so that what the opening reads under it costs no blocking job of its own.
asio::awaitable<Result<RepositoryLock, error_set::CallError>> acquire_repository_lock(
    std::filesystem::path repository_directory, std::function<void()> under_lock);

}  // namespace vesk::revision
