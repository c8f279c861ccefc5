#include "storage/write/local_store_access.h"

#include "storage/concurrency/retry_backoff.h"

namespace vesk::storage {

Task<LocalFragmentMatch> query_local_fragment(const StoreHandle& store, PartitionId partition,
                                              AddressWithId address) {
  auto answer = co_await store->query(partition, address, QueryMatch::MatchFull);
  if (!answer) co_return LocalFragmentMatch{};
  co_return LocalFragmentMatch{answer->header, static_cast<uint32_t>(answer->match)};
}

Task<StoreResult<LoadedFragment>> load_local_fragment(const StoreHandle& store, PartitionId partition,
                                                      AddressWithId address, QueryMatch mode) {
  StoreHandle keep = store;
  auto stored = co_await keep->get(partition, address, mode);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return LoadedFragment{stored->header, SharedBytes::copy_of(stored->payload)};
}

Task<StorageResult<void>> put_local_with_retry(const StoreHandle& store, PartitionId partition,
                                               AddressWithId address, Fragment header,
                                               std::optional<SharedBytes> payload, bool overwrite) {
  RetryBackoff backoff = default_retry_backoff();
  for (;;) {
    std::optional<std::span<const uint8_t>> bytes;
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
