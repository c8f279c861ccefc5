// Loading and storing the states a step of the merge cycle works on: the current and staged states
// of the working copy, and the staged state stored with the staged anchor naming it. Safe from any
// task; storing runs under the repository's write token.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/current_states.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Fails with the context "deserializing current and staged state".
asio::awaitable<MergeResult<CurrentAndStagedStates>> load_merge_states(RepositoryRef repository,
                                                                       StateRepository& states);

// The staged state, or the current one when nothing else is staged.
asio::awaitable<MergeResult<StateRef>> load_staged_or_current(RepositoryRef repository, StateRepository& states);

// Stores the state ("serializing staged state") and names it in the staged anchor ("storing staged
// anchor"); gives its address.
asio::awaitable<MergeResult<base::Address>> store_staged_merge_state(RepositoryRef repository,
                                                                     StateRepositoryRef states, StateRef staged);

}  // namespace vesk::revision
