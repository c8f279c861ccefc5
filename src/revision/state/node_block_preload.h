// Loading a state's node blocks ahead of a walk that reads all of them, such as the scan of the whole
// working tree: a few tasks load the blocks side by side, so that the walk's many tasks find each
// block in memory instead of queueing at its load gate while one of them loads it. A cache fill
// only: it reports nothing, and a block that fails to load is left to the read that needs it.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Loads the blocks of `state` with their names, as many as the state keeps alive at once. Does
// nothing for a state that is upgraded on load, whose loaded blocks are all stored again.
asio::awaitable<void> preload_node_blocks(StateRef state, StateRepositoryRef repository);
// The same for a second state of the walk, such as the revision a staged state derives from: its
// blocks that hold what `matching`'s blocks of the same number hold (`node_blocks_match_at_hand`)
// are left out, since the walk reads those nodes from `matching`; each other block is read beside
// `matching`'s and noted where the two hold alike nodes (`note_node_blocks_alike`). With no
// `matching`, every block is loaded.
asio::awaitable<void> preload_node_blocks_beside(StateRef state, StateRepositoryRef repository, StateRef matching);

}  // namespace vesk::revision
