// Turning a computed three-way merge into a pending merge: the incoming changes and the conflicts
// are checked against the working tree before anything is written, then realized into the working
// tree and onto a new staged state (a copy of the target revision); the dirty-tracking carry the
// caller collected is recorded once the realization went through, and the staged state gets its
// parents, its revision metadata and the flag of its kind, is stored, and is named by the staged
// anchor. A merge left in conflict gets there
// the dirty marks of the paths the merge's dirty-tracking carry holds. With `dry_run` the working
// tree, the anchor and the carry are left alone. Runs under the write token.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/realize/realize_progress.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct MergeApplicationInput {
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
  base::Address base;
  base::Address source;
  base::Address target;
  base::Id16 branch;  // the target branch, recorded under "branch" for a merge
  bool same_branch = false;
  PendingMergeKind kind = PendingMergeKind::None;
  bool dry_run = false;
  // The paths dirty before the merge, recorded only once nothing refuses the merge any more.
  std::optional<MergeDirtyTrackingCarry> carry;
};

struct AppliedMerge {
  std::shared_ptr<const std::vector<NodeChangePair>> conflicts;
  StateRef staged;
  RealizeProgressRef progress;
  base::Address staged_address;
  StateRef base;    // the merge base and the incoming revision, for realizing the conflicts later
  StateRef source;
};

asio::awaitable<MergeResult<AppliedMerge>> apply_merge_result(RepositoryRef repository, MergeApplicationInput input);

}  // namespace vesk::revision
