// Moving changes computed inside a linked repository onto the link path of the host's working
// tree: every path at or below the link's target path gets the same relative place below the link
// path. Pure; the list comes from a diff limited to the target path.
#pragma once

#include <memory>
#include <vector>

#include "revision/change/node_change.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

// Both paths of each change (the second one of a move too) are rewritten in list order; the prefix
// is cut by the target path's length.
std::shared_ptr<std::vector<NodeChange>> remap_changes_to_link_path(RepoPath link_path, RepoPath target_path,
                                                                    std::vector<NodeChange> changes);

// The conflicting pairs whose sides both lie at or below the target path, each side moved onto the
// link path as above; pairs outside the mounted directory have no place in the host's working tree
// and are left out. The order is kept.
std::vector<NodeChangePair> remap_conflicts_to_link_path(const RepoPath& link_path, const RepoPath& target_path,
                                                         std::vector<NodeChangePair> conflicts);

}  // namespace vesk::revision
