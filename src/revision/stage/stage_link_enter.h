// Crossing a link node during staging: the linked repository is opened and the state to stage into
// is picked. A run with a link map stages each linked repository into one state (the one the run
// already stages it into, else the link's pinned state) and registers the link, so that the
// operation stores the changed state and re-points the link at the end; links inside linked
// repositories are entered the same way, each registered with the repository that holds it. A run
// without a link map works in the freshly opened pinned state.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/stage/stage_target.h"

namespace vesk::revision {

struct EnteredLink {
  StageTarget target;         // the linked repository and the state to stage into
  NodeId root = kRootNode;    // the mounted directory in that state
};

// Enters the link node `link_node` (its record `record`) of `parent` at `link_path`.
asio::awaitable<StageResult<EnteredLink>> enter_stage_link(const StageTarget& parent, const StageRun& run,
                                                           NodeId link_node, const Node& record, RepoPath link_path);

// Walks `path` down from the root of `parent`, entering (and, with the run's link map, registering)
// every link on the way, however deeply linked: the target that holds the node at `path` and that
// node. A link at `path` itself is entered too when `enter_last` is set (the result is then its
// mounted directory). Needs the run's link map.
asio::awaitable<StageResult<EnteredLink>> enter_stage_links_of_path(const StageTarget& parent, const StageRun& run,
                                                                    RepoPath path, bool enter_last);

}  // namespace vesk::revision
