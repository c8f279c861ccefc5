// Staging the deletion of a node with its whole subtree, and the dirty mark that goes with a staged
// change. The walk is sequential on the calling task; node blocks are changed under their own locks.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/stage/stage_records.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Stages `node` of `state` as deleted and, for a directory, every node below it, counting each and
// reporting each file. A node already staged as deleted is left with its subtree. `node_flags` are
// or-ed into every staged value; `link_map`, when given, learns that the repository changed.
asio::awaitable<StageResult<void>> stage_delete_walk(StateRepository& repository, StateRef state,
                                                     StageCounters& counters, LinkParentMap* link_map, NodeId node,
                                                     NodeFlags node_flags);

// Records a staged change of `node` as the dirty change `dirty_value` too; merge staging (both bits
// of `StagedMerge` in `node_flags`) leaves the dirty marks alone.
asio::awaitable<StageResult<void>> mark_staged_node_dirty(StateRepository& repository, StateRef state, NodeId node,
                                                          NodeFlags dirty_value, NodeFlags node_flags);

}  // namespace vesk::revision
