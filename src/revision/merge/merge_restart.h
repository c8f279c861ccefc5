// Restarting the merge of given paths of a pending merge, cherry-pick or revert: what the user did
// to those paths is thrown away, their changes are realized again and their conflicts written again
// with fresh conflict files, so that they are StagedMerge or StagedMergeConflict once more. A path
// inside a linked repository is staged in that repository's staged state, which the host's link then
// pins. The pending merge stays. Runs under the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct MergeRestartInput {
  StateRef staged;
  base::Address base;
  base::Address source;
  base::Address target;
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
  std::vector<std::string> paths;
  PendingMergeKind kind = PendingMergeKind::Merge;
  bool dry_run = false;
};

asio::awaitable<MergeResult<void>> restart_merge(RepositoryRef repository, MergeRestartInput input);

// The merge restart operation: finds the pending merge, recomputes the difference of its merged
// revision against its first parent, and restarts the given paths.
asio::awaitable<MergeResult<void>> restart_pending_merge(RepositoryRef repository, std::vector<std::string> paths,
                                                         bool dry_run);

}  // namespace vesk::revision
