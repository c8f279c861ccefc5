/*
 * Turns calls on the immutable store into the results a fragment put works with. A lookup asks in
 * memory first and falls back to an awaited query, a load rewraps the stored payload, and a
 * recording loops until the store accepts, fails otherwise than by overload, or the backoff gives
 * up. No state is kept here between calls.
 */
#include "storage/write/local_store_access.h"

#include "storage/concurrency/retry_backoff.h"

namespace vesk::storage {

namespace {

LocalFragmentMatch match_of(const StoreResult<QueryAnswer>& answer) {
  // A failed query looks like an entry of kind 0, so a put goes on without reusing a local copy
  // instead of failing.
  if (!answer) return LocalFragmentMatch{};
  return LocalFragmentMatch{answer->header, static_cast<uint32_t>(answer->match)};
}

}  // namespace

// Most writes of a run meet buckets the store holds in memory already: those are asked on the
// writer's own thread, without a hand-off to the blocking pool and back.
Task<LocalFragmentMatch> query_local_fragment(const StoreHandle& store, PartitionId partition,
                                              AddressWithId address) {
  std::optional<StoreResult<QueryAnswer>> at_hand = store->query_at_hand(partition, address, QueryMatch::MatchFull);
  if (at_hand) co_return match_of(*at_hand);
  auto answer = co_await store->query(partition, address, QueryMatch::MatchFull);
  co_return match_of(answer);
}

SharedBytes shared_payload(std::vector<uint8_t>&& payload) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(payload));
  // The span points into the vector on the heap, so moving `owner` afterwards leaves it valid.
  std::span<const uint8_t> bytes(*owner);
  return SharedBytes::with_owner(std::move(owner), bytes);
}

Task<StoreResult<LoadedFragment>> load_local_fragment(const StoreHandle& store, PartitionId partition,
                                                      AddressWithId address, QueryMatch mode) {
  // The frame's own share keeps the store alive while `get` is awaited, even if the caller drops
  // its handle.
  StoreHandle keep = store;
  auto stored = co_await keep->get(partition, address, mode);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return LoadedFragment{stored->header, shared_payload(std::move(stored->payload))};
}

Task<StorageResult<void>> put_local_with_retry(const StoreHandle& store, PartitionId partition,
                                               AddressWithId address, Fragment header,
                                               std::optional<SharedBytes> payload, bool overwrite) {
  RetryBackoff backoff = default_retry_backoff();
  for (;;) {
    std::optional<std::span<const uint8_t>> bytes;
    // The view borrows from `payload`, which lives in this frame through every attempt; without a
    // payload the header is recorded alone.
    if (payload) bytes = payload->span();
    auto stored = co_await store->put(partition, address, header, bytes, overwrite);
    if (stored) co_return StorageResult<void>{};
    if (!is_overloaded(stored.error())) {
      co_return std::unexpected(
          error_set::add_context(from_local_store_error(std::move(stored.error())), "store put failed"));
    }
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) co_return std::unexpected(new_storage_slow_down());
  }
}

TracedStorageError from_local_store_error(StoreError error) {
  return error_set::convert_into<StorageError>(std::move(error));
}

}  // namespace vesk::storage
