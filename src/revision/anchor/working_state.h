// The state that edits of the working copy go to: the staged state when one is staged, else the
// state of the current revision; and what an edited state becomes when it is stored as the new
// staged state (a child of the current revision with number 0). Callers hold the write token for
// the store that follows.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/anchor/anchors.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct WorkingStateAddresses {
  base::Address current;
  // The staged state's address, or `current` when nothing is staged.
  base::Address chosen;
  bool from_current() const { return chosen == current; }
};

// The current anchor's failure passes on; a staged anchor that cannot be loaded counts as none.
asio::awaitable<AccessResult<WorkingStateAddresses>> load_working_state_addresses(RepositoryRef repository);

// Makes `state` the next staged state: revision number 0, the current revision as parent and, when
// it was made from the current revision, no merge parent (and with `clear_metadata` no revision
// metadata either).
void prepare_staged_state(State& state, const WorkingStateAddresses& addresses, bool clear_metadata);

}  // namespace vesk::revision
