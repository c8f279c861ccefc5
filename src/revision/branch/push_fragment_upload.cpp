/*
 * Moves fragments from the local store to the server: a spawning loop starts one task per address,
 * and each task reads its fragment, sends it, then flags it locally as remote. The tasks share the
 * progress record and hand their results back through a join set. The loop keeps the first failure
 * it collects, starts nothing more after it, and still joins the running tasks before it returns.
 */
#include "revision/branch/push_fragment_upload.h"

#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/content/immutable_write.h"
#include "revision/repository/store_keys.h"
#include "revision/util/join_failure.h"
#include "storage/fragment/fragment.h"
#include "storage/read/read_fragment.h"

namespace vesk::revision {
namespace {

using error_set::PushError;
namespace upload_msg = error_set::msg;

constexpr std::string_view kPushFragmentUploadTarget = "vesk_revision::branch::push";
// The spawning loop waits only while the set holds more than this, so task 10001 is started before
// the loop blocks for a result.
constexpr size_t kMaxUploadTasks = 10000;

// The two kinds of read failure that justify a second, wider lookup; any other kind ends the read
// at once.
bool is_missing_kind(error_set::ErrorKind kind) {
  return kind == error_set::ErrorKind::AddressNotFound || kind == error_set::ErrorKind::PayloadNotFound;
}

// Tries the full match first and falls back to a match by hash only when the address or payload is
// missing. The first error is then dropped, so a caller sees the second lookup's failure. Both
// failure paths add the same two contexts in the same order.
asio::awaitable<PushResult<storage::ReadFragment>> read_for_upload(const RepositoryRef& repository,
                                                                   base::AddressWithId address) {
  const storage::PartitionId partition = to_partition(repository->repository_id());
  auto first = co_await storage::read_local_fragment(repository->immutable_store(), partition, address,
                                                     storage::QueryMatch::MatchFull);
  if (first) co_return std::move(*first);
  if (!is_missing_kind(first.error().inner.kind())) {
    auto failed = forward<PushError>(std::move(first), upload_msg::immutable::kLoadingRawFragmentFromStore);
    co_return forward(std::move(failed), upload_msg::branch_push::kLoadingFragmentPayload);
  }
  auto second = co_await storage::read_local_fragment(repository->immutable_store(), partition, address,
                                                      storage::QueryMatch::MatchHash);
  auto loaded = forward<PushError>(std::move(second), upload_msg::immutable::kLoadingRawFragmentFromStore);
  co_return forward(std::move(loaded), upload_msg::branch_push::kLoadingFragmentPayload);
}

asio::awaitable<void> mark_as_put(const RepositoryRef& repository, base::AddressWithId address,
                                  storage::Fragment header) {
  // The header is this function's own copy, so the flag set here reaches the local record but not
  // the header the caller sent to the server.
  header.flags |= storage::FRAGMENT_FLAG_REMOTE;
  // No payload goes along: this put carries only the address and the flagged header.
  auto marking = repository->immutable_store()->put(to_partition(repository->repository_id()), address, header,
                                                    std::nullopt, false);
  co_await std::move(marking);
}

// Collects one finished upload; only the first failure is kept.
void collect(std::optional<std::expected<PushResult<void>, base::JoinError>> finished,
             std::optional<error_set::Traced<PushError>>& error) {
  // First means first collected, not first to happen: once an error is held, later results are
  // dropped unread, failures included.
  if (!finished || error) return;
  // Two layers are checked: the outer one says whether the task could be joined, the inner one
  // what the upload itself returned.
  if (!*finished) {
    error = internal_error_from_join_failure<PushError>(join_failure_of(finished->error()),
                                                       upload_msg::branch_push::kFragmentTaskPanicked);
  } else if (!**finished) {
    error = std::move((*finished)->error());
  }
}

}  // namespace

asio::awaitable<PushResult<void>> upload_fragment(base::AddressWithId address, RepositoryRef repository,
                                                  storage::RemoteSource source, PushProgressRef progress) {
  auto reading = read_for_upload(repository, address);
  VESK_CO_TRY(fragment, co_await std::move(reading));
  progress->bytes_read.fetch_add(fragment.payload.size(), std::memory_order_relaxed);
  auto putting = put_fragment_remote(std::move(source), address, fragment.header, fragment.payload);
  auto put = co_await std::move(putting);
  // A lost connection is passed on as a new Disconnected error without the put context, so that
  // callers still see that kind; every other failure gets the context below.
  if (!put && put.error().inner.kind() == error_set::ErrorKind::Disconnected) {
    co_return std::unexpected(error_set::new_traced<PushError>(error_set::Disconnected{}));
  }
  VESK_CO_TRY_VOID(forward<PushError>(std::move(put), "putting fragment to remote"));
  progress->bytes_uploaded.fetch_add(fragment.payload.size(), std::memory_order_relaxed);
  // Must come after the put has succeeded, since it records that the server holds the fragment. It
  // returns nothing, so the fragment is counted as uploaded even when the marking fails.
  co_await mark_as_put(repository, address, fragment.header);
  progress->fragments_uploaded.fetch_add(1, std::memory_order_relaxed);
  co_return PushResult<void>{};
}

asio::awaitable<PushResult<void>> push_upload_fragments(std::vector<base::AddressWithId> addresses,
                                                        RepositoryRef repository, storage::RemoteSource source,
                                                        PushProgressRef progress) {
  if (addresses.empty()) co_return PushResult<void>{};
  progress->fragments_total.store(addresses.size(), std::memory_order_relaxed);
  base::JoinSet<PushResult<void>> uploads;
  std::optional<error_set::Traced<PushError>> error;
  for (const base::AddressWithId& address : addresses) {
    // The collecting calls at the end of the previous round may have set this, so a failure is
    // noticed before the next spawn.
    if (error) break;
    if (address.address == base::Address{}) continue;
    uploads.spawn(upload_fragment(address, repository, source, progress));
    // Finished uploads are taken at once, so that their results do not pile up on a long list.
    while (auto done = uploads.try_join_next()) collect(std::move(done), error);
    while (uploads.size() > kMaxUploadTasks) {
      auto next = co_await uploads.join_next();
      collect(std::move(next), error);
    }
  }
  // Also runs after a failure, where it only waits for the tasks already started.
  while (!uploads.empty()) {
    auto next = co_await uploads.join_next();
    collect(std::move(next), error);
  }
  if (error) co_return std::unexpected(std::move(*error));
  VESK_LOG_DEBUG(kPushFragmentUploadTarget, "Pushed {} fragments", addresses.size());
  co_return PushResult<void>{};
}

}  // namespace vesk::revision
