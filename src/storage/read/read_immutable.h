// The engine's read of immutable data of known size into a caller's slice: the content, or a range
// of it, read as `read_range_into_slice` does, its failure taken into the engine's error set. The
// repository's store, partition and way to the server are passed in. Safe from any task.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "storage/read/read_content.h"

namespace vesk::storage {

Task<Result<void, error_set::ImmutableError>> read_immutable_into_slice(
    StoreHandle store, PartitionId partition, RemoteSource remote, AddressWithId address,
    std::optional<std::pair<uint64_t, uint64_t>> range, StoreOptions options, std::span<uint8_t> destination);

}  // namespace vesk::storage
