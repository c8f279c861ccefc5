// Loading the two states a dirty marking works on and storing the marked staged state as a child of
// the current revision, anchored as the working copy's staged state.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/stage/mark_paths_dirty.h"

namespace vesk::revision {

struct DirtyStates {
  StateRef current;
  StateRef staged;  // the current state object itself when nothing is staged
  base::Address current_address;
};

// Fails with the context "Failed to deserialize revision state".
asio::awaitable<DirtyResult<DirtyStates>> load_dirty_states(RepositoryRef repository);

// Stores the staged state with revision number 0 and the current revision as parent (a staged state
// that was the current one loses its merge parent and metadata) and anchors it when its address
// differs from the current one, or always when `anchor_always`.
asio::awaitable<DirtyResult<base::Address>> store_dirty_state(RepositoryRef repository, DirtyStates states,
                                                              bool anchor_always);

}  // namespace vesk::revision
