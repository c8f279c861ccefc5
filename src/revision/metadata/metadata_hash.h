// Which metadata blob is current for a repository and for each of its branches. The server is
// authoritative: reads ask it first and fall back to the address last recorded in the repository's
// key-value store; changes upload the blob and its content, then swap the address on the server by
// compare-and-swap (never retried) and record the new address locally. Safe from any task of a call;
// the local records need the context's write token.
#pragma once

#include <span>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_keys.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Records `hash` as the repository's metadata address (the value "repository-metadata");
// `WriteRequired` without the write token.
asio::awaitable<MetadataCallResult<void>> record_repository_metadata_hash(RepositoryRef repository,
                                                                          base::Address hash);

// The repository's metadata address: the server's (then recorded locally, a failure to record
// ignored) unless `local_only`, else the local record; all zero when there is none.
asio::awaitable<MetadataCallResult<base::Address>> load_repository_metadata_hash(RepositoryRef repository,
                                                                                 bool local_only);

// Makes the server hold `blob` (stored locally under `updated`) and what it refers to, then swaps the
// repository's address from `expected` to `updated`. A refused swap fails with "repository metadata
// was modified concurrently" and leaves the local record alone.
asio::awaitable<MetadataCallResult<void>> set_repository_metadata(RepositoryRef repository, base::Address expected,
                                                                  base::Address updated,
                                                                  std::span<const uint8_t> blob);

// The same two for a branch, against the server's branch records and the branch value
// "branch-metadata".
asio::awaitable<MetadataCallResult<base::Address>> load_branch_metadata_hash(RepositoryRef repository,
                                                                             base::Id16 branch, bool local_only);
asio::awaitable<MetadataCallResult<void>> swap_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                               base::Address expected, base::Address updated,
                                                               std::span<const uint8_t> blob);

}  // namespace vesk::revision
