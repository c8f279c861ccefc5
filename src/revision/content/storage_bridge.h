// The meeting point of the content paths and the content store: addresses and partitions in the
// store's own form, and the store's and the transport's failures in the `ImmutableError` set (kind
// kept where the set has it, trace kept). Pure functions.
#pragma once

#include <source_location>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "storage/fragment/storage_error.h"

namespace vesk::revision {

using ImmutableFailure = error_set::Traced<error_set::ImmutableError>;
template <class T>
using ImmutableResult = Result<T, error_set::ImmutableError>;

storage::AddressWithId to_storage_address(const base::AddressWithId& address);
base::AddressWithId from_storage_address(const storage::AddressWithId& address);
storage::PartitionId to_partition(const base::Id16& repository_id);

// The store's failure in the immutable set, with one more frame carrying `context` at the caller.
ImmutableFailure immutable_failure(storage::TracedStorageError&& error, std::string_view context,
                                   std::source_location loc = std::source_location::current());
// The same without a new frame.
ImmutableFailure immutable_failure(storage::TracedStorageError&& error);
// A remote failure in the immutable set, with one more frame carrying `context` at the caller.
ImmutableFailure immutable_failure(error_set::Traced<storage::TransportError>&& error, std::string_view context,
                                   std::source_location loc = std::source_location::current());

}  // namespace vesk::revision
