// Loading and storing a metadata blob as one immutable object of the repository's content store,
// named by its content address. The all-zero address is "no metadata" to the callers, who test it
// before loading. Safe from any number of tasks at once.
#pragma once

#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/metadata/metadata_blob.h"
#include "revision/state/state_object_store.h"

namespace vesk::revision {

// The blob at `address`, read with a limit of 1 MiB and checked; a read failure gets the context
// "reading metadata".
asio::awaitable<MetadataResult<MetadataBlob>> load_metadata_blob(StateObjectStore& store,
                                                                 base::Address address);

// The address of the stored blob: all zero for an empty blob (nothing is written); a blob above
// 1 MiB is refused with `Oversized`. A write failure gets `write_context` ("writing metadata", or
// "writing metadata (local)" for a store that never reaches the server).
asio::awaitable<MetadataResult<base::Address>> store_metadata_blob(
    StateObjectStore& store, std::span<const uint8_t> blob, std::string_view write_context = "writing metadata");

}  // namespace vesk::revision
