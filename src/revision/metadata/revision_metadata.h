// The metadata of revisions as the revision metadata operations read and change it: the blob a
// state's header names. Changes go to the staged revision (the one the next commit creates) and
// store it as the staged state; the current revision is never changed. Changes need the
// repository's write token; reads are safe beside them.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_change.h"
#include "revision/metadata/metadata_read_state.h"
#include "revision/metadata/metadata_values.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The blob of the state at `address`; none when it has no metadata.
asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> read_revision_metadata(RepositoryRef repository,
                                                                                      base::Address address);

// Sets the keys in the staged revision's metadata (starting from no metadata when nothing is
// staged) and returns the new blob. Keys, values and formats of unequal counts are refused before
// anything is read.
asio::awaitable<MetadataSetResult<MetadataBlob>> set_revision_metadata(RepositoryRef repository,
                                                                       MetadataAssignments assignments);

// Removes the staged revision's metadata; returns the address of the stored staged state.
asio::awaitable<MetadataOpResult<base::Address>> clear_revision_metadata(RepositoryRef repository);

}  // namespace vesk::revision
