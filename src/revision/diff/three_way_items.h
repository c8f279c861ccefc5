// What a three-way difference produces: its stream items (a change, or a conflicting pair of the
// source side's and the target side's change kept behind a pointer so that an item is no larger
// than a change), the addresses of the three revisions it compared, and the collected form that
// holds the whole output as two lists. Plain values.
#pragma once

#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {

using ThreeWayDiffItem = BranchDiffItem;

struct ThreeWayRevisions {
  base::Address base;
  base::Address source;
  base::Address target;
  friend bool operator==(const ThreeWayRevisions&, const ThreeWayRevisions&) = default;
};

struct ThreeWayDiff {
  ThreeWayRevisions revisions;
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
};

// Moves every change into the change list and every pair into the conflict list, each in the
// order of `items`.
ThreeWayDiff split_three_way_diff_items(ThreeWayRevisions revisions, std::vector<ThreeWayDiffItem> items);

}  // namespace vesk::revision
