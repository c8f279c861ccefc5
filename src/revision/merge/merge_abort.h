// Abandoning a pending merge, cherry-pick or revert of one repository: the changes from the current
// state to the staged state are written back in reverse into the working tree, the conflict side
// copies beside every changed path are removed, the staged anchor is cleared and the paths that had
// local changes when the merge started are marked dirty again from the dirty-tracking carry, which
// is then cleared. Linked repositories are not touched here. Runs under the write token.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// `dry_run` leaves the working tree alone; everything else runs.
asio::awaitable<MergeResult<void>> abort_merge(RepositoryRef repository, PendingMergeKind expected, bool dry_run);

}  // namespace vesk::revision
