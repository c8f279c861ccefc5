// Whether a conflict of the three-way difference is already settled by the merge history: for one
// pair of a source-side and a target-side change, has either branch already merged the other
// branch's latest change of the path? Asked for one pair or for all the conflicts of a difference.
// Reads revision states, their file-metadata records and the revision metadata of merged parents;
// writes nothing. Safe from any number of tasks at once.
#pragma once

#include <cstddef>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The answers for the conflict at `index`: the target already holds the source's change
// (`target_merged`), or the source already holds the target's change (`source_merged`).
struct ConflictMergeAnswer {
  size_t index = 0;
  bool target_merged = false;
  bool source_merged = false;
  friend bool operator==(const ConflictMergeAnswer&, const ConflictMergeAnswer&) = default;
};

// True when the last change of `checked`'s path on the checked branch is already merged into the
// other branch, as `other`'s side of the path records it, and the merged revision holds that change
// (it is the change's revision or descends from it); no walk goes below `base`. Unreadable
// history records count as not merged (with a warning); a parent state that cannot be loaded
// while searching for a missing path, and revision metadata that cannot be parsed, are errors.
asio::awaitable<StateResult<bool>> change_merge_check(StateRepositoryRef states, const NodeChange& checked,
                                                      const NodeChange& other, base::Id16 checked_branch,
                                                      base::Id16 other_branch, StateRef base);

// Both answers for the pair (`source_change`, `target_change`); the source-side question is asked
// first and its failure ends the task. `permit` is held until the task ends.
asio::awaitable<StateResult<ConflictMergeAnswer>> check_conflict_merges(
    StateRepositoryRef states, size_t index, NodeChange source_change, NodeChange target_change, StateRef base,
    base::Id16 source_branch, base::Id16 target_branch, base::SemaphorePermit permit);

// Asks the merge history about every conflict of `conflicts`, at most `limit` at a time, each in the
// repository it lies in (a conflict behind a link in the linked repository's own history); the
// answers sorted by conflict index.
asio::awaitable<StateResult<std::vector<ConflictMergeAnswer>>> check_conflicts_in_history(
    const RepositoryContext& repository, const StateRepositoryRef& states,
    const std::vector<NodeChangePair>& conflicts, const StateRef& base,
    const base::Id16& source_branch, const base::Id16& target_branch, size_t limit);

}  // namespace vesk::revision
