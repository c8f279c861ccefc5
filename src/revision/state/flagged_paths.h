// The repository paths of the nodes below one node that a caller picks by their flags: what a merge
// carries across and a commit marks dirty again are both such lists. Reads only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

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

// Appends to `paths` the chosen paths below `node`, in child order, parents before their children;
// `prefix` is the path of `node` itself (empty for the root).
asio::awaitable<StateResult<void>> collect_flagged_paths(StateRef state, StateRepositoryRef states, NodeId node,
                                                         std::string prefix, const FlaggedPathChooser& choose,
                                                         std::vector<std::string>& paths);

// Whether a walk over dirty marks goes below a node: a directory that was neither deleted nor moved.
bool dirty_walk_descends(NodeFlags flags);

}  // namespace vesk::revision
