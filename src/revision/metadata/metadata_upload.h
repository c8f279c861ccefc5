// Making the server hold a new metadata blob and everything it refers to before the server is asked
// to name the blob as current: the blob itself, the content of its `AddressWithId` values and, for
// any of them stored as a fragment list, the list's fragments. Safe from any task of a call.
#pragma once

#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_keys.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The blob's own address (with a zero id; left out when it is all zero) first, then the non-zero 48-byte `AddressWithId` values of
// the blob in blob order, as a listing walks them.
std::vector<base::AddressWithId> metadata_upload_addresses(std::span<const uint8_t> blob, base::Address new_hash);

// Starts the call's storage session, asks the server which of the upload addresses (and of the
// fragments of those stored as fragment lists) it lacks, and uploads each of those from the local
// content store. Nothing to upload (an emptied blob naming nothing): nothing is asked.
asio::awaitable<MetadataCallResult<void>> upload_metadata_content(RepositoryRef repository,
                                                                  std::span<const uint8_t> blob,
                                                                  base::Address new_hash);

}  // namespace vesk::revision
