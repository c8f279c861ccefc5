// Adding an entry to a state's link list. One repository may be linked at several paths of a state,
// but all its entries name the same revision. Changes the state's pending list only; the next store
// writes it. Callers must not change the links of one state from two tasks at once.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/state/link_records.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Appends `entry` (reserved word 0). An entry of the same link id at another revision fails as
// `Internal` "Link divergence"; one with the same revision and local node leaves the list as it is.
asio::awaitable<StateResult<void>> insert_link_entry(StateRef state, StateRepository& repository, LinkEntry entry);

}  // namespace vesk::revision
