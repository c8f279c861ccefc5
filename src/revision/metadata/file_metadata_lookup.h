// Finding the metadata blob of a file or directory for the file metadata reads: in the state read,
// else in its parent, else in its merge parent, whichever first holds the path. Reads only; safe
// from any task of a call.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_read_state.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The blob of `path` (a repository path); none when the node has no metadata. The state at
// `address` that cannot be opened fails under "deserializing state"; the two parents are tried
// quietly; a path none of them holds fails with `FileNotFound` carrying the path. A path that
// passes into a linked repository names a node of that repository's state, not of these, and so
// counts as not held.
asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> find_file_metadata(RepositoryRef repository,
                                                                                  base::Address address,
                                                                                  std::string path);

// The blob the file metadata reads report for `path`, a file-system path: in the state
// `metadata_read_address` chooses, found as `find_file_metadata` finds it. A path outside the
// working tree fails under "resolving user path" before anything is read.
asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> read_file_metadata(RepositoryRef repository,
                                                                                  std::optional<std::string> revision,
                                                                                  RevisionLookup lookup,
                                                                                  std::string path);

}  // namespace vesk::revision
