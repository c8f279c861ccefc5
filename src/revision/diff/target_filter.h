// Helpers of the three-way difference: the filter that narrows the walk of the target side to the
// paths the source side changed, and the pairing of moves whose source path another change also
// touches. Pure; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "revision/change/node_change.h"
#include "revision/filter/filter.h"

namespace vesk::revision {

// Whether the change deletes a directory (its `from` node is neither a file nor a link).
bool deletes_directory(const NodeChange& change);

// Excludes everything ("**"), then re-includes the path of each change and its move source, the
// texts used as patterns as they are, with their ancestors of any kind (a link as well as a
// directory leads the walk to them), and everything below a deleted directory, so that the walk
// sees what the target added there. Nothing (after a warning) when a rule is refused, so that
// the caller falls back to walking the whole target side.
std::optional<Filter> build_target_filter(std::span<const NodeChange> changes);

// For each move whose source path equals another change's path: a move that kept its content
// drops that other change unless it is a deletion; otherwise the two leave `changes` and become
// one pair in `conflicts`, both flagged Conflict. A change takes part in at most one pair.
void pair_move_conflicts(std::vector<NodeChange>& changes, std::vector<NodeChangePair>& conflicts);

}  // namespace vesk::revision
