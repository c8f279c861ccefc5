// Opening a stored revision state by the address of its header, and loading its tree and its old
// name table on first need. Safe to call from many tasks at once on one state: the first tree or
// table installed wins and every caller uses it.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/name_table.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The state stored at `address`; a new empty state for the all-zero address (nothing is read).
asio::awaitable<StateResult<StateRef>> deserialize_state(base::Address address,
                                                         StateRepository& repository);

// A copy of the state's tree, read or created on first use and cached in the state.
asio::awaitable<StateResult<StateTree>> load_tree(StateRef state, StateRepository& repository);

// A copy of the cached tree; "Tree not loaded" when there is none.
StateResult<StateTree> copy_tree_header(const State& state);

// Records the delta block; changes nothing when the tree already names that address.
StateResult<void> set_state_delta_block(State& state, const base::Address& address, uint32_t count);

// The state's old name table, read once and shared.
asio::awaitable<StateResult<NameTableRef>> load_name_table(StateRef state,
                                                           StateRepository& repository);

}  // namespace vesk::revision
