// Adding a node to a state held in memory: a slot is taken (freed slots first, then never-used
// ones, then a new block), the record is written with its name and parent, and the node is linked
// at the head of its parent's child list. Slot allocation is serialised per state by the
// node-creation gate; naming and linking run outside it.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The new node keeps `record`'s flags, mode, hash, size and address; `parent`, its name range and
// `sibling` are set here. The name must be a valid node name.
asio::awaitable<StateResult<NodeId>> create_node(StateRef state, StateRepository& repository,
                                                 Node record, std::string_view name,
                                                 NodeId parent);

}  // namespace vesk::revision
