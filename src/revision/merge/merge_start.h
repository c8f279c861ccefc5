// Merge start: a source branch is merged into the current branch. `prepare_merge` chooses the source
// revision, computes the three-way difference of the two branches (`compute_merge`) and applies it
// (`apply_computed_merge`), which leaves a pending merge in the staged state and reports what remains
// in conflict; `start_merge` collects the dirty-tracking carry first, refuses while something is
// staged or a merge is pending, hands the carry on to be recorded once nothing refuses the merge any
// more, and commits the merge at once when nothing is left in conflict (unless asked not to, or on a
// dry run). Runs under the repository's write token.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// What realizing a merge's conflicts into a working tree later needs: the list the merge applied
// and the base and incoming states its changes lead from and to.
struct MergeConflictSet {
  std::shared_ptr<const std::vector<NodeChangePair>> conflicts;
  StateRef base;
  StateRef source;
};

struct PreparedMerge {
  StateRef staged;
  base::Address staged_address;
  bool conflicts = false;
  std::optional<base::Address> committed;  // the revision the merge was committed as, when it was
  MergeConflictSet conflict_set;
};

// The three-way difference of the source branch's latest revision and the target revision.
struct MergeDifference {
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
  base::Address base;
};

// A merge chosen and computed but not yet applied: nothing is written until it is.
struct ComputedMerge {
  base::Address source;
  base::Address target;
  base::Id16 source_branch;
  base::Id16 target_branch;
  MergeDifference difference;
  std::optional<MergeDirtyTrackingCarry> carry;  // recorded when the merge is applied (not on a dry run)
};

asio::awaitable<MergeResult<ComputedMerge>> compute_merge(RepositoryRef repository, base::Address current_revision,
                                                           base::Id16 source_branch, base::Id16 current_branch);

asio::awaitable<MergeResult<PreparedMerge>> apply_computed_merge(RepositoryRef repository, ComputedMerge merge,
                                                                 bool dry_run);

// `compute_merge` and `apply_computed_merge` in one; `carry` is the dirty-tracking carry of the
// repository's own merge, none where it has been recorded already or the merge has none.
asio::awaitable<MergeResult<PreparedMerge>> prepare_merge(RepositoryRef repository, base::Address current_revision,
                                                          base::Id16 source_branch, base::Id16 current_branch,
                                                          bool dry_run, std::optional<MergeDirtyTrackingCarry> carry);

// Which repositories a merge start reaches: all, only this one, or only the link at a path.
struct LinkMergeMode {
  enum class Kind { AllLinks, IgnoreLinks, Link } kind = Kind::AllLinks;
  std::string link;
};

struct MergeStartRequest {
  base::Id16 source_branch;
  std::string message;
  bool no_commit = false;
  LinkMergeMode links;
  bool dry_run = false;
};

asio::awaitable<MergeResult<PreparedMerge>> start_merge(RepositoryRef repository, MergeStartRequest request);

// Merges `branch`'s latest revision into the current revision with the local changes and commits
// the merge unless it conflicts; a staged state is refused. The revision the merge produced: the
// committed revision, or the staged state holding the conflicts.
asio::awaitable<MergeResult<base::Address>> merge_branch_into_current(RepositoryRef repository, base::Id16 branch,
                                                                      std::string message);

// Commits the staged merge with `message`, without per-link messages; the revision committed.
asio::awaitable<MergeResult<base::Address>> auto_commit_merge(RepositoryRef repository, std::string message);

}  // namespace vesk::revision
