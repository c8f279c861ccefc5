// The record a merge leaves for the commit that completes it: the working-tree paths that were dirty
// before the merge, kept under one fixed key of the repository's key-value store and valid only for
// a commit with the parents the merge expected (the key is the merge's own, merge_dirty_tracking_key).
// Consuming it clears the key (write access needed).
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/commit/commit_errors.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {

// The carried paths, or none: no carry, an unreadable or malformed one (left in place), or one for
// other parents (cleared and discarded).
asio::awaitable<CommitResult<std::vector<std::string>>> consume_merge_carry(RepositoryRef repository,
                                                                            base::Address parent,
                                                                            base::Address merge_parent);

}  // namespace vesk::revision
