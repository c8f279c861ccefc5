// Per-node history of a new revision: each node changed by the parent revision points back to it
// (branch history), each node changed on a merged line points to the revision of that line that last
// changed it (merge history), and the state gets its revision number. Changes the state's
// file-metadata blocks in memory, one record under its block's lock at a time.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<CommitResult<void>> weave_history(StateRepositoryRef states, StateRef state, bool no_local_update);

}  // namespace vesk::revision
