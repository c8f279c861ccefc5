// The meeting point of the content paths and the content store: the repository id as the store's
// partition, and the store's and the transport's failures in the `ImmutableError` set (kind kept
// where the set has it, else `Internal` with the failure as its source; trace kept). Pure functions.
#pragma once

#include <source_location>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "storage/fragment/address.h"

namespace vesk::revision {

using ImmutableFailure = error_set::Traced<error_set::ImmutableError>;
template <class T>
using ImmutableResult = Result<T, error_set::ImmutableError>;

inline storage::PartitionId to_partition(const base::Id16& repository_id) { return repository_id.bytes; }

// `error` in the immutable set, with one more frame carrying `context` at the caller.
template <class E>
ImmutableFailure immutable_failure(error_set::Traced<E>&& error, std::string_view context,
                                   std::source_location loc = std::source_location::current()) {
  return error_set::forward_failure<error_set::ImmutableError>(std::move(error), context, loc);
}

}  // namespace vesk::revision
