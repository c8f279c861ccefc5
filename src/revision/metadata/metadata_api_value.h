// Values of the C metadata-set operations: the value type each caller format stands for, and the
// bytes stored for a value the caller gave as text. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "revision/metadata/metadata_blob.h"

namespace vesk::revision {

// The formats a caller gives with its values.
inline constexpr uint32_t kMetadataFormatBinary = 0;
inline constexpr uint32_t kMetadataFormatNumeric = 1;
inline constexpr uint32_t kMetadataFormatString = 2;

// `Binary` gives 255 (the value names a file whose content is stored), `Numeric` 5, `String` 6; no
// other format has a meaning.
std::optional<uint8_t> metadata_format_value_type(uint32_t format);

// The bytes to store: for type 5 the decimal text (one leading '+' allowed, digits only, at most
// 18446744073709551615) as 8 little-endian bytes, else "invalid numeric value"; any other type keeps
// the bytes as given.
MetadataResult<std::vector<uint8_t>> encode_metadata_api_value(std::span<const uint8_t> value, uint8_t type);

}  // namespace vesk::revision
