// The content a `Binary` metadata value stands for: the value is the text of a file path, the file's
// whole content is stored as immutable content and the entry holds its `AddressWithId`. Shared by
// every metadata change that takes such values. Safe from any task of a call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/content/immutable_write.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The file `value` names: a text beginning with "/" as it stands, any other inside the working tree
// (refused when it lies outside; the path error gains `path_context`). A context without a working
// tree fails with `InvalidArguments` carrying that failure's text.
MetadataResult<std::filesystem::path> metadata_payload_path(const RepositoryContext& repository,
                                                            std::span<const uint8_t> value,
                                                            std::string_view path_context);

// The whole content of the file, read on the blocking pool.
asio::awaitable<std::expected<std::vector<uint8_t>, std::error_code>> read_metadata_payload(
    std::filesystem::path path);

// Stores `content` as immutable content with the repository's store write options.
asio::awaitable<ImmutableResult<StoredObject>> store_metadata_payload(RepositoryRef repository,
                                                                      std::vector<uint8_t> content);

}  // namespace vesk::revision
