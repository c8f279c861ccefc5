// A metadata blob written entry by entry, so that tests can hold what no writer would write: repeated
// keys, values that do not fit their type, unknown types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "revision/metadata/metadata_blob.h"
#include "revision/node/le_bytes.h"

namespace vesk::revision::testing {

using RawEntry = std::tuple<std::string, std::vector<uint8_t>, uint32_t>;

inline MetadataBlob raw_blob(const std::vector<RawEntry>& entries) {
  MetadataBlob blob(8, 0);
  store_u32(blob.data(), kMetadataMagic);
  store_u32(blob.data() + 4, kMetadataVersion);
  for (const auto& [key, value, type] : entries) {
    const size_t at = blob.size();
    blob.resize(at + 12 + key.size() + value.size());
    store_u32(&blob[at], uint32_t(key.size()));
    store_u32(&blob[at + 4], uint32_t(value.size()));
    store_u32(&blob[at + 8], type);
    std::copy(key.begin(), key.end(), blob.begin() + ptrdiff_t(at + 12));
    std::copy(value.begin(), value.end(), blob.begin() + ptrdiff_t(at + 12 + key.size()));
  }
  return blob;
}

}  // namespace vesk::revision::testing
