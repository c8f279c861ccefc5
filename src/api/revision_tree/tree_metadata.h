// What revision-tree information reports of a revision's metadata blob: the "timestamp" (0 unless
// it is exactly 8 bytes), the "created-by" text (none unless it is UTF-8) and the number of entries.
// Missing or malformed values never fail. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vesk::api {

struct RevisionSummary {
  uint64_t timestamp = 0;
  std::optional<std::string> created_by;
  uint32_t key_count = 0;
};

RevisionSummary summarize_revision_metadata(std::span<const uint8_t> blob);

// Entries of the blob up to the first one that runs past its end; 0 for a blob shorter than one
// header and one entry head (20 bytes).
uint32_t count_metadata_entries(std::span<const uint8_t> blob);

}  // namespace vesk::api
