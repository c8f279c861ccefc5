// The record a merge leaves for the commit that completes it: the working-tree paths that were dirty
// before the merge, kept under one fixed key of the repository's key-value store and valid only for
// a commit with the parents the merge expected (the key is the merge's own, merge_dirty_tracking_key).
// Consuming it clears the key (write access needed).
#pragma once

#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/commit/commit_errors.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {

struct MergeCarryRecord {
  base::Address first_parent;
  base::Address second_parent;
  std::vector<std::string> paths;
};

// The record in `bytes`; none when it is shorter than 80 bytes or has another magic or version.
// Paths stop at the first entry that runs past the end or is not UTF-8; invalid paths are skipped.
std::optional<MergeCarryRecord> parse_merge_carry(std::span<const uint8_t> bytes);

// The carried paths, or none: no carry, an unreadable or malformed one (left in place), or one for
// other parents (cleared and discarded).
asio::awaitable<CommitResult<std::vector<std::string>>> consume_merge_carry(RepositoryRef repository,
                                                                            base::Address parent,
                                                                            base::Address merge_parent);

}  // namespace vesk::revision
