// The metadata operations' results: the entries of a metadata blob, converted to their C form and
// sent to the caller of the running call as metadata entry events (type 3), in blob order. Safe
// from any task of a call; outside a call the events go nowhere.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "vesk/metadata.h"

namespace vesk::api {

using MetadataListResult = Result<void, error_set::MetadataError>;

// Appends the C form of every listable entry of `blob` to `out`; an entry whose value does not fit
// its type, or whose type has no C form, is left out. The caller owns what was appended (release
// each with `release`).
MetadataListResult list_metadata_entries(std::span<const uint8_t> blob, std::vector<VeskMetadataEntry>& out);
// The same for the entries whose key equals `key` byte for byte.
MetadataListResult list_metadata_entries_for_key(std::span<const uint8_t> blob, std::string_view key,
                                                 std::vector<VeskMetadataEntry>& out);

// Lists the blob, then sends each entry as one event; on a listing error nothing is sent.
MetadataListResult emit_metadata_entries(std::span<const uint8_t> blob);
// The same for the entries whose key equals `key`.
MetadataListResult emit_matching_metadata_entries(std::span<const uint8_t> blob, std::string_view key);

}  // namespace vesk::api
