// Removing every metadata entry of one file or directory of the working state: its record's
// metadata address becomes zero (the blob stays in the store) and the state is stored as the
// staged state. The caller holds the repository's write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/metadata/metadata_read_state.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// `path` is a file-system path; one that names no node fails with `FileNotFound` carrying it.
asio::awaitable<MetadataOpResult<void>> clear_file_metadata(RepositoryRef repository, std::string path);

}  // namespace vesk::revision
