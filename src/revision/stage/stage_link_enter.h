// Crossing a link node during staging: the linked repository is opened, the state to stage into is
// picked (the one the run already stages that repository into, else the link's pinned state) and
// the link is registered in the run's link map, so that one run stages each linked repository into
// one state and the operation stores it at the end. Entering needs the run's link map; a run without
// one, and a link inside a linked repository, are refused.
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

// The same for a node the path lookup found in linked repository `linked_id` (state at `address`):
// the enclosing link node of `path` in `parent` is registered; the state to change is returned.
asio::awaitable<StageResult<StageTarget>> enter_stage_link_of_path(const StageTarget& parent, const StageRun& run,
                                                                   const RepoPath& path, base::Id16 linked_id,
                                                                   base::Address address);

}  // namespace vesk::revision
