// The staged state of the link operations: loaded beside the current state, and stored back on top
// of it with the staged anchor naming it. Runs under the repository's write token.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/link/link_errors.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct LinkStates {
  StateRef current;
  StateRef staged;  // the current state itself while nothing is staged
};

asio::awaitable<LinkResult<LinkStates>> load_link_states(RepositoryRef repository, StateRepository& states);

// Stores `staged` with the current state as its parent and anchors it as the staged state; its
// address. A staged state that is the current one itself starts without merge parent or metadata.
// A failed anchor write gets `anchor_context` as its frame's message (none when empty).
asio::awaitable<LinkResult<base::Address>> store_link_staged_state(RepositoryRef repository, StateRef staged,
                                                                   StateRepositoryRef states, const StateRef& current,
                                                                   std::string_view anchor_context = {});

}  // namespace vesk::revision
