// What callers read and change of repository and branch metadata: the current blob, and the changes:
// setting keys to values (a `Binary`
// value names a file whose content is stored and referred to) and clearing keys. Each change checks
// every argument before anything is read, reads the current blob, builds and stores the new one and
// swaps the current address on the server (Part of `metadata_hash.h`); a failure before the swap
// changes nothing the server or the local record holds. Safe from any task of a call; the caller
// holds the repository's write token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_keys.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Key i gets value i stored with type i; type 255 means the value is the path of a file whose
// content is stored and whose `AddressWithId` the key gets.
struct MetadataAssignments {
  std::vector<std::string> keys;
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> types;
  // How many values and formats the caller gave; a change refuses counts that differ from the keys'.
  size_t given_values = 0;
  size_t given_formats = 0;
};

// The caller's keys with the first min(values, formats) values encoded by their formats
// (`encode_metadata_api_value`); a value that does not encode, or a format without meaning, fails
// with `InvalidArguments` "invalid metadata value '{}': {}". Later counts are checked by the change.
MetadataCallResult<MetadataAssignments> encode_metadata_assignments(std::vector<std::string> keys,
                                                                    const std::vector<std::string>& values,
                                                                    const std::vector<uint32_t>& formats);

// The repository's current blob (empty when it has none), its address read as
// `load_repository_metadata_hash` reads it; a blob that cannot be loaded fails with "deserializing
// repository metadata".
asio::awaitable<MetadataCallResult<MetadataBlob>> current_repository_metadata(RepositoryRef repository,
                                                                              bool local_only);
// The same for `branch`.
asio::awaitable<MetadataCallResult<MetadataBlob>> current_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                          bool local_only);

// Applies the assignments to the repository's metadata and returns the new blob, for the caller's
// listing. Read-only keys ("name", "creator", ...) are refused.
asio::awaitable<MetadataCallResult<MetadataBlob>> update_repository_metadata(RepositoryRef repository,
                                                                             MetadataAssignments assignments);
// Removes the keys (with none, every key that is UTF-8 and not built in); built-in keys are refused.
asio::awaitable<MetadataCallResult<void>> clear_repository_metadata(RepositoryRef repository,
                                                                    std::vector<std::string> keys);

// The same for the metadata of `branch`, with the branch key rules.
asio::awaitable<MetadataCallResult<MetadataBlob>> set_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                      MetadataAssignments assignments);
asio::awaitable<MetadataCallResult<void>> clear_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                                std::vector<std::string> keys);

}  // namespace vesk::revision
