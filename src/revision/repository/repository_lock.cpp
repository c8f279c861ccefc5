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

}  // namespace

asio::awaitable<Result<RepositoryLock, error_set::CallError>> acquire_repository_lock(
    std::filesystem::path repository_directory) {
  const std::string key = path_component_key(repository_directory);
  if (RepositoryLock held = lock_table().lookup(key)) co_return held;
  std::shared_ptr<base::AsyncMutex> mutex = lock_gates().mutex_for(repository_directory);
  auto gate = co_await mutex->lock();
  if (RepositoryLock held = lock_table().lookup(key)) co_return held;
  auto lock_directory = [&repository_directory] { return base::lock_directory(repository_directory); };
  auto locked = co_await base::run_blocking(std::move(lock_directory));
  if (!locked) co_return std::unexpected(error_set::internal_from_text<error_set::CallError>(kExclusiveAccessFailed));
  auto lock = std::make_shared<base::LockFileGuard>(std::move(*locked));
  lock_table().insert(key, lock);
  co_return lock;
}

}  // namespace vesk::revision
