// The three-way difference of two revisions against their common base: the changes a merge of the
// source into the target has to consider, and the conflicts, where both sides changed one path
// differently. The base-to-source walk runs first and is kept in memory; the base-to-target walk is
// restricted to the paths the source changed and matched against them by path; conflicts that the
// merge history already settled are resolved; everything is then sent into the caller's channel,
// all changes first, then the remaining conflicts. Reads only; nothing is written to any store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/diff/three_way_items.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state_error.h"
#include "revision/util/collect_stream.h"

namespace vesk::revision {

using ThreeWayDiffSender = StreamSender<ThreeWayDiffItem, error_set::StateError>;

// Merge-history checks that run at once when none is given.
inline constexpr size_t kDefaultHistoryWalkLimit = 24;
// From this many source changes on, the target walk is not narrowed to their paths.
inline constexpr size_t kTargetFilterChangeLimit = 10000;

// Streams the difference into `sender` (the caller must receive while this runs) and returns the
// three state addresses. `path` restricts both walks; more than `source_change_limit` source
// changes fail with `Oversized`; `include_identical` also reports a change both sides made alike.
// Without `settle_by_history` every conflict is sent as one: the source is then no branch head
// whose merges the history records (a revert's source is the parent of the revision taken back).
asio::awaitable<StateResult<ThreeWayRevisions>> three_way_diff(
    RepositoryRef repository, base::Address base, base::Address source, base::Address target,
    std::optional<RepoPath> path, std::optional<uint64_t> source_change_limit,
    std::optional<size_t> history_walk_limit, bool include_identical, ThreeWayDiffSender sender,
    bool settle_by_history = true);

// The whole output of `three_way_diff` (no source change limit, the default number of history
// checks) as two lists in the order sent; on failure nothing of what was received is returned.
asio::awaitable<StateResult<ThreeWayDiff>> collect_three_way_diff(RepositoryRef repository, base::Address base,
                                                                  base::Address source, base::Address target,
                                                                  std::optional<RepoPath> path,
                                                                  bool include_identical);

// Removes every deletion of a directory whose path overlaps the path of the first change of a
// conflict pair (equal, an ancestor or a descendant, or either path empty).
void drop_conflicted_directory_deletions(std::vector<NodeChange>& changes,
                                         const std::vector<NodeChangePair>& conflicts);

}  // namespace vesk::revision
