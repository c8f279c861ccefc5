/*
 * Hands out one file lock per repository directory to the tasks of this process and runs the
 * caller's step while it is held. A task first looks in the lock table; on a miss it passes the
 * directory's gate, looks again, and only then takes the file lock and enters it in the table.
 */
#include "revision/repository/repository_lock.h"

#include "base/fs/lock_file.h"
#include "base/runtime/blocking.h"
#include "revision/repository/path_mutex_table.h"
#include "revision/repository/weak_path_cache.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kExclusiveAccessFailed = "Failed to get exclusive access to repository";

WeakPathCache<base::LockFileGuard>& lock_table() {
  static auto* table = new WeakPathCache<base::LockFileGuard>();
  return *table;
}

PathMutexTable& lock_gates() {
  static auto* gates = new PathMutexTable();
  return *gates;
}

// Runs `under_lock` on the blocking pool beside a lock this process held already.
asio::awaitable<RepositoryLock> with_held_lock(RepositoryLock held, std::function<void()> under_lock) {
  co_await base::run_blocking(std::move(under_lock));
  co_return held;
}

}  // namespace

asio::awaitable<Result<RepositoryLock, error_set::CallError>> acquire_repository_lock(
    std::filesystem::path repository_directory, std::function<void()> under_lock) {
  const std::string key = path_component_key(repository_directory);
  if (RepositoryLock held = lock_table().lookup(key)) co_return co_await with_held_lock(std::move(held), std::move(under_lock));
  std::shared_ptr<base::AsyncMutex> mutex = lock_gates().mutex_for(repository_directory);
  auto gate = co_await mutex->lock();
  // A task that waited at the gate may find the lock its predecessor entered. Without this second
  // lookup it would try to lock the directory again while its own process holds it.
  if (RepositoryLock held = lock_table().lookup(key)) co_return co_await with_held_lock(std::move(held), std::move(under_lock));
  // The captures refer to parameters in the coroutine frame, which must outlast the job. A failed
  // lock skips `under_lock`.
  auto lock_then_step = [&repository_directory, &under_lock] {
    auto locked = base::lock_directory(repository_directory);
    if (locked) under_lock();
    return locked;
  };
  auto locked = co_await base::run_blocking(std::move(lock_then_step));
  if (!locked) co_return std::unexpected(error_set::internal_from_text<error_set::CallError>(kExclusiveAccessFailed));
  auto lock = std::make_shared<base::LockFileGuard>(std::move(*locked));
  lock_table().insert(key, lock);
  co_return lock;
}

}  // namespace vesk::revision
