/*
 * Takes the store handle, partition, read options and remote source from the repository, awaits
 * the storage read that feeds the channel, and reduces its outcome to plain success or a traced
 * `ImmutableError`.
 */
#include "revision/collect/content_stream.h"

#include "storage/read/stream_fragment.h"

namespace vesk::revision {

asio::awaitable<Result<void, error_set::ImmutableError>> stream_immutable_content(
    storage::StoreOptions options, RepositoryObjectsRef repository, base::Sender<storage::SharedBytes> stream,
    base::AddressWithId address) {
  storage::RemoteSource remote = repository->remote_session_source();
  storage::StoreHandle store = repository->immutable_store();
  const storage::PartitionId partition = repository->repository_id().bytes;
  // The sender is moved, not copied: one kept in this coroutine would hold the channel open.
  auto streamed = co_await storage::stream_fragment(std::move(options), std::move(store), std::move(stream),
                                                    partition, address, std::move(remote));
  if (streamed) co_return Result<void, error_set::ImmutableError>{};
  co_return std::unexpected(
      forward<error_set::ImmutableError>(std::move(streamed), "reading immutable data").error());
}

}  // namespace vesk::revision
