// A branch's descriptive record: a metadata blob with the keys "id", "name", "category",
// "creator", "created", "protect" and the ancestry "stack" (with the older single-parent keys
// "parent" and "branch-point" beside it). The typed readers, the writers that fill a blob for a new
// branch or complete an old one, and the summary of a whole blob. Pure functions over plain values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/branch/branch_errors.h"
#include "revision/metadata/metadata_blob.h"

namespace vesk::revision {

// One step of a branch's ancestry: the parent's revision where the branch started, then the
// parent's id. Stored as 48 bytes in that order, the direct parent first.
struct BranchStackEntry {
  base::Address branch_point;
  base::Id16 parent;
  friend bool operator==(const BranchStackEntry&, const BranchStackEntry&) = default;
};

inline constexpr size_t kBranchStackEntrySize = 48;

// The text values; a missing key or a value that is not UTF-8 fails with the reader's context.
Result<std::string, error_set::BranchError> read_branch_name(std::span<const uint8_t> blob);
Result<std::string, error_set::BranchError> read_branch_creator(std::span<const uint8_t> blob);
Result<std::string, error_set::BranchError> read_branch_category(std::span<const uint8_t> blob);
// The creation time; 0 when it is missing or not exactly 8 bytes.
uint64_t read_branch_created(std::span<const uint8_t> blob);
// The ancestry from "stack" (whole 48-byte entries only), else the one entry of a non-zero
// 16-byte "parent" with its "branch-point" (zero unless exactly 32 bytes), else none.
std::vector<BranchStackEntry> read_branch_stack(std::span<const uint8_t> blob);

// Fills `blob` (normally a fresh one) for a new branch: id, name, category, creator, created, an
// unset protection flag and, for a branch with a parent, the stack with the first entry's parent
// and branch point also under their older keys. A key that cannot be set names the field it was for.
BranchResult<void> populate_branch_metadata(MetadataBlob& blob, base::Id16 id, std::string_view name,
                                            std::string_view category, std::string_view creator, uint64_t created,
                                            std::vector<BranchStackEntry> stack);

// Completes an older record: sets "category", "creator" and "created" where they are missing or
// unreadable, never replacing a readable value. True when anything was set.
BranchResult<bool> patch_branch_metadata(MetadataBlob& blob, std::string_view category, std::string_view creator,
                                         uint64_t created);

struct BranchSummary {
  std::string name, category, creator;
  std::vector<BranchStackEntry> stack;
  base::Id16 id;
  base::Address latest;
  uint64_t created = 0;
};

// Everything a listing shows of a branch, read leniently from every entry of `blob` (a repeated
// key keeps its last value, texts that are not UTF-8 are repaired, what is missing stays empty),
// with `id` and `latest` as given. Never fails.
BranchSummary summarize_branch_metadata(std::span<const uint8_t> blob, base::Id16 id,
                                        base::Address latest);

}  // namespace vesk::revision
