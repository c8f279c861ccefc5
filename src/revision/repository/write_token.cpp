/*
 * Looks up the mutex of a path in one process-wide table and wraps it, once locked, in a token.
 */
#include "revision/repository/write_token.h"

#include "revision/repository/path_mutex_table.h"

namespace vesk::revision {

std::shared_ptr<base::AsyncMutex> write_token_for_path(const std::filesystem::path& repository_path) {
  // Never deleted, so the table also outlives the destruction of static objects at exit.
  static auto* tokens = new PathMutexTable();
  return tokens->mutex_for(repository_path);
}

asio::awaitable<WriteToken> acquire_write_token(std::filesystem::path repository_path) {
  std::shared_ptr<base::AsyncMutex> mutex = write_token_for_path(repository_path);
  auto guard = co_await mutex->lock();
  co_return WriteToken(std::move(guard));
}

}  // namespace vesk::revision
