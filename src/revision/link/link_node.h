// Re-pointing a link node of a state at another revision of its linked repository: the address part
// of the node's identity and its link-list entry change together (the id part stays). Changes the
// state in memory; the caller stores it.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The entry of (`link_id`, `node`) gets `revision` and `branch`; `LinkNotFound` when the list has no
// such entry (the node's address is changed already then).
asio::awaitable<StateResult<void>> update_link_node(StateRef state, StateRepository& repository, NodeId node,
                                                    base::Address revision, base::Id16 link_id, base::Id16 branch);

}  // namespace vesk::revision
