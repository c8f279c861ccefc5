#include "storage/read/read_immutable.h"

namespace vesk::storage {

Task<Result<void, error_set::ImmutableError>> read_immutable_into_slice(
    StoreHandle store, PartitionId partition, RemoteSource remote, AddressWithId address,
    std::optional<std::pair<uint64_t, uint64_t>> range, StoreOptions options, std::span<uint8_t> destination) {
  auto read = co_await read_range_into_slice(std::move(options), std::move(store), partition, address, range,
                                             destination, std::move(remote));
  co_return forward<error_set::ImmutableError>(std::move(read), "reading immutable data");
}

}  // namespace vesk::storage
