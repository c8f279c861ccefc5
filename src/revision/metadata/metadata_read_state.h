// Which state a metadata read looks at: the revision the caller names, or, without one, the staged
// state when one is staged and else the current revision. Shared by the file and revision metadata
// reads. Safe from any task of a call.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using MetadataOpResult = Result<T, error_set::MetadataOpError>;

// The address of the state to read. An unreadable current anchor fails as `Internal` under
// "deserializing current anchor". A revision that does not resolve is logged (unless the call is
// quiet) and fails with `InvalidArguments` "invalid revision"; the resolver's kind is not passed on.
asio::awaitable<MetadataOpResult<base::Address>> metadata_read_address(RepositoryRef repository,
                                                                       std::optional<std::string> revision,
                                                                       RevisionLookup lookup);

}  // namespace vesk::revision
