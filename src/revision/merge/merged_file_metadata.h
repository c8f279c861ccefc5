// Carrying metadata along with a merge's changes: for each change, the metadata address in the
// file-metadata record of the node at its path in the source state is copied into the record of the
// node at the same path in the staged state; then the source's revision metadata address goes into
// the staged header. The staged state changes in memory only. One task per change, all at once;
// tasks sharing a block are kept apart by the block's lock.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// A path missing in either state is skipped (logged at level 2). On a failure the header is left.
asio::awaitable<MergeResult<void>> merge_file_metadata(RepositoryRef repository, std::vector<NodeChange> changes,
                                                       StateRef source, StateRef staged);

// The step of one change.
asio::awaitable<MergeResult<void>> copy_file_metadata_task(RepositoryRef repository, StateRef source, StateRef staged,
                                                           NodeChange change);

}  // namespace vesk::revision
