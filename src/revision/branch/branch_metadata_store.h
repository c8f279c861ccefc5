// Where a branch's metadata blob lives and how it is found again: the blob is one object of the
// repository's content store, its address the branch value "branch-metadata"; when the local value
// is missing, the server's record of the branch may still name it. Safe from any task; the writes
// need the context's write token.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_values.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Stores `blob` in the content store and records its address for `branch`; returns the address (all
// zero for an empty blob, which stores nothing).
asio::awaitable<BranchResult<base::Address>> store_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                   MetadataBlob blob);

// Records an address whose blob is already stored (one the server wrote).
asio::awaitable<BranchResult<void>> store_branch_metadata_address(RepositoryRef repository,
                                                                  BranchValueWrite write);

// The checked blob at `address`; failures carry "Failed to deserialize branch metadata".
asio::awaitable<BranchResult<MetadataBlob>> decode_branch_metadata(RepositoryRef repository,
                                                                   base::Address address);

// The local metadata address of `branch`, else a non-zero one from the server's record (not written
// locally). When neither helps, the local failure is returned, never a connection or server error.
asio::awaitable<BranchResult<base::Address>> resolve_branch_metadata_address(RepositoryRef repository,
                                                                             base::Id16 branch);

// The blob of `branch`: its address as `resolve_branch_metadata_address` finds it, then decoded.
asio::awaitable<BranchResult<MetadataBlob>> load_branch_metadata(RepositoryRef repository, base::Id16 branch);

// Whether the local "branch-metadata" value of `branch` can be read. Never fails.
asio::awaitable<bool> load_branch_metadata_address(RepositoryRef repository, base::Id16 branch);

}  // namespace vesk::revision
