// Removing nodes that exist only because they were staged (link nodes staged as additions whose
// addition is undone) from a repository's staged state: each node is cut out of its parent's child
// chain and its slot freed. Runs alone on the state, after every walk of the call has ended; the
// state changes in memory only and the caller stores it.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/unstage_walk.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Nodes handled before a failing one stay removed in memory; a node missing from its parent's chain
// fails as `Internal` "Discard hierarchy broken: ...", every failure with "Failed to discard node".
asio::awaitable<UnstageResult<void>> discard_staged_nodes(RepositoryRef repository, StateRef state,
                                                          std::vector<NodeId> nodes);

}  // namespace vesk::revision
