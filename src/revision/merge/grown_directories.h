// Keeps the work one side of a merge (or revert) added to a directory the other side removed: the
// removal of such a directory is dropped from the incoming changes, so that only the files it
// took away one by one go and the other side's files stay. Reads states only.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Drops from `changes` (sorted by path) every directory deletion below which `target` holds a
// node that `base` lacks or that `target` changed.
asio::awaitable<MergeResult<void>> keep_grown_directories(RepositoryRef repository, StateRef base, StateRef target,
                                                          std::vector<NodeChange>& changes);

}  // namespace vesk::revision
