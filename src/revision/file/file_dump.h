// What the repository's content store holds for one address: its index entry's flags, stored size,
// content size and the match level reached, reported to the caller as one dump event. Reads only.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "storage/immutable_store.h"

namespace vesk::revision {

// Asks the store for a full match in the repository's partition; the event is sent also when the
// store holds nothing for the address (match level 0).
asio::awaitable<Result<storage::QueryAnswer, error_set::HistoryError>> dump_address(RepositoryRef repository,
                                                                                     base::AddressWithId address);

// A plain text error of this module, `Internal` in the caller's set.
error_set::Traced<error_set::HistoryError> dump_error(std::string_view text);

}  // namespace vesk::revision
