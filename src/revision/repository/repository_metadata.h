// A repository's metadata record: its name, description, default branch, creator and creation time,
// kept as a metadata blob in the content store. The key-value store holds the blob's address under
// the repository-scoped key "repository-metadata" (partition `RepositoryMetadata`); the server's
// repository record carries the same address. Safe from any task; writing the address needs the
// context's write token.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {

struct RepositoryMetadata {
  std::string name;
  std::string description;
  base::Id16 default_branch;
  std::string default_branch_name;
  std::string creator;
  uint64_t created = 0;  // milliseconds since the Unix epoch
  friend bool operator==(const RepositoryMetadata&, const RepositoryMetadata&) = default;
};

// The key under which the key-value store keeps the address of the record's blob.
MutableStoreKey repository_metadata_key(const base::Id16& repository_id);

// The blob of `metadata`: "name", "description", "default-branch", "default-branch-name", "creator"
// and "created", in this order.
MetadataResult<MetadataBlob> repository_metadata_blob(const RepositoryMetadata& metadata);

// The record held by `blob`; every key must be present with its type, else "Failed to deserialize
// repository metadata".
Result<RepositoryMetadata, error_set::CallError> read_repository_metadata(const MetadataBlob& blob);

// The address of the repository's metadata blob: the one recorded in the key-value store, else the
// server's (then recorded locally when the context holds the write token; a failure to record is
// ignored). Without either, the local failure with "Failed to load repository metadata".
asio::awaitable<Result<base::Address, error_set::CallError>> load_repository_metadata(RepositoryRef context);

// The record in the blob at `address`; a blob that cannot be loaded carries "Repository not found".
asio::awaitable<Result<RepositoryMetadata, error_set::CallError>> parse_repository_metadata(RepositoryRef context,
                                                                                           base::Address address);

// The repository's record: `load_repository_metadata`, then `parse_repository_metadata`.
asio::awaitable<Result<RepositoryMetadata, error_set::CallError>> load_repository_metadata_record(
    RepositoryRef context);

}  // namespace vesk::revision
