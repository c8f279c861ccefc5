// Writing a changed node block ahead of its state's store, so that an operation that changes a
// great many blocks (the commit of a large tree) need not hold every one of them until the end.
// The block is written as the store writes it and leaves the list of changed blocks; the state
// keeps its new address, which the next store puts in the node block list, and which a later load
// of the block reads. Then nothing holds the block but its users: it leaves memory once they let
// go. Nothing refers to the written objects until the state itself is stored, so nothing becomes
// visible before it is complete. A block changed while it is written stays listed, and one changed
// afterwards is listed again by that change. Must not run while the same state is being stored.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Writes block `index` ahead when it is listed as changed. Blocks the store must treat itself are
// left listed: every block of a state rewritten in the current layout on store, and a block that
// regained a free slot, whose place in the chain of blocks with room the store sets.
asio::awaitable<StateResult<void>> store_node_block_ahead(StateRef state, StateRepositoryRef repository,
                                                          uint64_t index);

}  // namespace vesk::revision
