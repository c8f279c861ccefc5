// Small functions that sit with the state code and serve other parts of the engine: a 16-byte id
// derived from text, a 32-bit number written to a file, and the error the branch code makes from a
// message. Pure or single-caller; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "base/growvec/file_io.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

// The first 16 bytes of the BLAKE3-256 hash of `bytes`.
base::Id16 hash_to_id16(std::span<const uint8_t> bytes);

// Writes `value` completely as 4 little-endian bytes.
std::expected<void, std::error_code> write_u32_le(base::FdWriter& writer, uint32_t value);

// `Internal` with `message` as its source and one frame at the branch code's position.
error_set::Traced<error_set::BranchError> branch_error_from_message(std::string_view message);

}  // namespace vesk::revision
