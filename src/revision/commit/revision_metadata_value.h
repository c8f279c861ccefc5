// One caller key of a new revision's metadata: its value text converted by the value type it is
// given as (the C formats map to numeric and string; callers inside the library may also give
// address-with-id, flag, id and address), then set in the record. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "revision/commit/commit_errors.h"
#include "revision/metadata/metadata_blob.h"

namespace vesk::revision {

// The value type a C format code stands for: numeric 5, string 6; nothing for binary and any
// other code, which a revision's metadata does not take.
std::optional<uint8_t> revision_metadata_value_type(uint32_t format);

// Sets `key` from `text` as a value of `type`: 1 is 64 hex digits with an optional "-" and 32 hex
// digits (the id zero when absent), 2 a flag (true for "1" or "true" in any case), 3 exactly 32 hex
// digits, 4 exactly 64, 5 an unsigned decimal, 6 the text itself. Any other type is "Unsupported
// metadata type"; every failure carries "Failed setting revision metadata".
CommitResult<void> set_revision_metadata_value(MetadataBlob& blob, std::string_view key, std::string_view text,
                                               uint8_t type);

// The outcome of setting one key of a new revision's metadata: a refused key becomes an Internal
// error carrying "Failed setting revision metadata", with the refusal as its source.
CommitResult<void> revision_metadata_set_outcome(MetadataResult<void> set);

}  // namespace vesk::revision
