/*
 * Reduces a metadata blob to its summary by looking two keys up and walking the entries once to
 * count them.
 */
#include "api/revision_tree/tree_metadata.h"

#include <cstring>

#include "revision/metadata/metadata_blob.h"

namespace vesk::api {
namespace {

// Reads without a bounds check, so the caller must ensure four bytes from `offset`. Bytes 01 02 00
// 00 give 1 + 2 * 256 = 513.
uint32_t read_u32_le(std::span<const uint8_t> blob, uint64_t offset) {
  return uint32_t(blob[offset]) | uint32_t(blob[offset + 1]) << 8 | uint32_t(blob[offset + 2]) << 16 |
         uint32_t(blob[offset + 3]) << 24;
}

}  // namespace

uint32_t count_metadata_entries(std::span<const uint8_t> blob) {
  const uint64_t length = blob.size();
  if (length < revision::kMetadataHeaderSize + revision::kMetadataEntryHeadSize) return 0;
  uint32_t count = 0;
  uint64_t offset = revision::kMetadataHeaderSize;
  while (offset + revision::kMetadataEntryHeadSize <= length) {
    const uint64_t key_length = read_u32_le(blob, offset);
    const uint64_t value_length = read_u32_le(blob, offset + 4);
    // Summed in 64 bits, so two large 32-bit lengths cannot wrap `end` back into the blob. With
    // lengths 3 and 5 the first entry ends at 20 + 8 = 28: a 28-byte blob counts it, a 27-byte
    // blob stops at 0.
    const uint64_t end = offset + revision::kMetadataEntryHeadSize + key_length + value_length;
    if (end > length) break;
    ++count;
    offset = end;
  }
  return count;
}

RevisionSummary summarize_revision_metadata(std::span<const uint8_t> blob) {
  RevisionSummary summary;
  if (auto value = revision::metadata_blob_get(blob, "timestamp")) {
    if (auto timestamp = revision::metadata_value_as_u64(*value)) summary.timestamp = *timestamp;
  }
  if (auto created_by = revision::metadata_blob_get_str(blob, "created-by")) {
    summary.created_by = std::string(*created_by);
  }
  summary.key_count = count_metadata_entries(blob);
  return summary;
}

}  // namespace vesk::api
