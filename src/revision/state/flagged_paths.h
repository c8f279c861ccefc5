// The repository paths of the nodes below one node that a caller picks by their flags: what a merge
// carries across and a commit marks dirty again are both such lists. Reads only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/filter/filter.h"
#include "revision/node/node_flags.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// For one child: whether its path is listed, and whether the walk goes on below it.
struct FlaggedPathChoice {
  bool list = false;
  bool descend = false;
};

using FlaggedPathChooser = std::function<FlaggedPathChoice(NodeFlags)>;

// Whether a chosen child's path is left out with everything below it.
using FlaggedPathExclusion = std::function<bool(const RepoPath& path, NodeFlags flags)>;

// Appends to `paths` the chosen paths below `node`, in child order, parents before their children;
// `prefix` is the path of `node` itself (empty for the root). Without an exclusion nothing is left out.
// With `listed_flags`, the flags of each listed node go there, one for each path appended.
// A chosen child whose name cannot be read ends the walk with the name's error ("Node name").
asio::awaitable<StateResult<void>> collect_flagged_paths(StateRef state, StateRepositoryRef states, NodeId node,
                                                         std::string prefix, const FlaggedPathChooser& choose,
                                                         std::vector<std::string>& paths,
                                                         const FlaggedPathExclusion& excluded = {},
                                                         std::vector<NodeFlags>* listed_flags = nullptr);

// Leaves out the paths the ignore or the view filter of `filters` excludes; none when there are none.
FlaggedPathExclusion ignored_or_out_of_view(const FilterPair* filters);

// The paths of the state's nodes that carry a dirty change, from the root: only dirty nodes are
// walked; a node with an action is listed (with `skip_staged`, not when it is staged too, though its
// dirty children still are); a deleted or moved directory is not descended into. Paths that the
// ignore or view rules of `filters` match are left out with their subtree; null `filters`: none.
asio::awaitable<StateResult<std::vector<std::string>>> collect_dirty_paths(StateRef state, StateRepositoryRef states,
                                                                          bool skip_staged, const FilterPair* filters);

// Whether a walk over dirty marks goes below a node: a directory that was neither deleted nor moved.
bool dirty_walk_descends(NodeFlags flags);

}  // namespace vesk::revision
