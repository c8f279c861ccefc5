// Stepping a walk over the directory prefixes of a sorted list of paths (`SortedPathWalk`, made by
// `new_sorted_path_walk`): the working-tree realization creates each directory once, parents first.
// A walk belongs to one task.
#pragma once

#include <optional>

#include "revision/path/repo_path.h"

namespace vesk::revision {

// The walk's next prefix, none at its end. Paths are taken from the end of the list; each yields its
// ancestors from the top down and then itself, leaving out the prefixes that the path yielded just
// before already covers.
std::optional<RepoPath> next_path_walk_entry(SortedPathWalk& walk);

}  // namespace vesk::revision
