/*
 * Writes content through the storage layer, reads single fragments back from the local store, and
 * sends single fragments to a remote source. The first two make one storage call each and wrap its
 * error with a context message; the remote put loops, waiting and trying again while the remote
 * asks it to slow down.
 */
#include "revision/content/immutable_write.h"

#include "error_set/messages/context.h"
#include "revision/content/remote_session_source.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/read/read_fragment.h"
#include "storage/write/write_content.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::immutable;

constexpr std::string_view kRemotePutFailed = "Failed to store fragments, remote error";

// A lost connection keeps its own error kind, so callers can still tell it from other transport
// errors, which are wrapped with the general message. The disconnected error is built anew, so the
// incoming trace is not carried over.
ImmutableFailure remote_put_failure(error_set::Traced<error_set::TransportError>&& error) {
  if (error.inner.kind() == error_set::ErrorKind::Disconnected) {
    return error_set::make_traced(error_set::ImmutableError(error_set::Disconnected{}));
  }
  return error_set::trace_error_with_message<error_set::ImmutableError>(std::move(error), kRemotePutFailed);
}

}  // namespace

storage::Task<ImmutableResult<StoredObject>> write_immutable_content(storage::FragmentWriteOptions options,
                                                                     RepositoryRef repository,
                                                                     storage::SharedBytes content,
                                                                     base::Id16 id) {
  // The source stays null unless the options ask for the remote.
  storage::RemoteSource remote = options.remote ? make_remote_session_source(repository) : nullptr;
  auto stored = co_await storage::write_content(options, repository->immutable_store(), std::move(content),
                                                to_partition(repository->repository_id()), id,
                                                std::move(remote), nullptr);
  if (!stored) co_return std::unexpected(immutable_failure(std::move(stored.error()), msg::kWritingImmutableContent));
  co_return StoredObject{stored->address, stored->header};
}

storage::Task<ImmutableResult<RawFragment>> load_raw_fragment(RepositoryRef repository,
                                                              base::AddressWithId address) {
  // Asks for a full match, where the presence check on the read side accepts a hash match. No
  // remote source is passed.
  auto loaded = co_await storage::read_local_fragment(repository->immutable_store(),
                                                      to_partition(repository->repository_id()),
                                                      address, storage::QueryMatch::MatchFull);
  if (!loaded) co_return std::unexpected(immutable_failure(std::move(loaded.error()), msg::kLoadingRawFragmentFromStore));
  co_return RawFragment{loaded->header, std::move(loaded->payload)};
}

storage::Task<ImmutableResult<void>> put_fragment_remote(storage::RemoteSource source,
                                                         base::AddressWithId address,
                                                         storage::Fragment header,
                                                         std::optional<storage::SharedBytes> payload) {
  if (!source) co_return std::unexpected(error_set::make_traced(error_set::ImmutableError(error_set::NoRemote{})));
  // Created once, outside the loop, so that its state carries over from one attempt to the next.
  storage::RetryBackoff backoff = storage::default_retry_backoff();
  for (;;) {
    // The payload is copied out of the optional on each attempt and so is still there for a retry;
    // an absent payload is sent as an empty buffer.
    auto put = co_await storage::session_put(*source, address, header, payload.value_or(storage::SharedBytes()));
    if (put) co_return ImmutableResult<void>{};
    // Only a slow-down answer leads to another attempt; any other error ends the put at once.
    if (put.error().inner.kind() != error_set::ErrorKind::SlowDown) {
      co_return std::unexpected(remote_put_failure(std::move(put.error())));
    }
    auto may_retry = co_await storage::backoff_wait(backoff);
    // When the backoff allows no further wait, the last slow-down error is dropped and an internal
    // error with the general text is returned.
    if (!may_retry) {
      co_return std::unexpected(error_set::internal_from_text<error_set::ImmutableError>(kRemotePutFailed));
    }
  }
}

}  // namespace vesk::revision
