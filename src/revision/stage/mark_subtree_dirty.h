// Giving every node below a directory node one dirty value (a dirty addition stays one), as a moved
// directory's descendants need. Changes node flags in memory only.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> mark_subtree_dirty(StateRef state, StateRepositoryRef repository, NodeId node,
                                                      NodeFlags value);

}  // namespace vesk::revision
