/*
 * Each task gets a lock client from the shared connection, sends its batch as one request and
 * converts a failure into the error set of its operation. There is no retry here: a failed batch
 * becomes one failed outcome, which `BatchOutcomes` counts beside the successful ones.
 */
#include "revision/lock/lock_batches.h"

#include <utility>

#include "revision/lock/lock_paths.h"

namespace vesk::revision {

// Parameters are taken by value because the coroutine body starts only when it is awaited or
// spawned, after the caller's loop has moved on.
asio::awaitable<Result<std::vector<LockRecord>, error_set::LockFileError>> lock_batch_task(
    std::vector<LockResource> batch, std::optional<std::string> owner, RemoteConnectionRef connection,
    base::Id16 repository_id) {
  auto getting = connection->lock_client(repository_id);
  auto client = co_await std::move(getting);
  // A missing client gets a plain frame, so the lock failure message below marks a request that
  // was really made.
  if (!client) co_return std::unexpected(with_plain_frame<error_set::LockFileError>(std::move(client.error())));
  // Requests owning memory are bound before the await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto locking = (*client)->lock(std::move(batch), std::move(owner));
  auto locked = co_await std::move(locking);
  co_return forward<error_set::LockFileError>(std::move(locked), "Failed to acquire the lock");
}

asio::awaitable<Result<std::vector<LockResource>, error_set::LockFileError>> unlock_batch_task(
    std::vector<LockResource> batch, RemoteConnectionRef connection, base::Id16 repository_id) {
  auto getting = connection->lock_client(repository_id);
  auto client = co_await std::move(getting);
  if (!client) co_return std::unexpected(with_plain_frame<error_set::LockFileError>(std::move(client.error())));
  // The batch is handed over to the request, so it cannot be read after this.
  auto unlocking = (*client)->unlock(std::move(batch));
  auto released = co_await std::move(unlocking);
  co_return forward<error_set::LockFileError>(std::move(released), "Failed to release the lock");
}

asio::awaitable<Result<std::vector<LockRecord>, error_set::LockStatusError>> status_batch_task(
    std::vector<LockResource> batch, RemoteConnectionRef connection, base::Id16 repository_id) {
  auto getting = connection->lock_client(repository_id);
  auto client = co_await std::move(getting);
  if (!client) {
    // The remote's address is read from the connection, which this frame still holds after the
    // failed call.
    co_return std::unexpected(error_set::forward_failure<error_set::LockStatusError>(
        std::move(client.error()), "Failed to connect to remote " + connection->target().remote_url,
        std::source_location::current()));
  }
  auto asking = (*client)->status(std::move(batch));
  auto held = co_await std::move(asking);
  co_return forward<error_set::LockStatusError>(std::move(held), "Failed to fetch lock status");
}

}  // namespace vesk::revision
