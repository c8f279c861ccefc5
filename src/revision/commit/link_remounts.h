// Whether a commit's staged tree mounts another directory through one of its links than the
// current revision does. The tree hash sees a link only by the revision it pins, so a link re-added
// at the same revision with another mounted directory leaves the hash unchanged, and the commit
// asks here before it takes the tree for unchanged.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<CommitResult<bool>> links_remounted(StateRef staged, StateRef current, StateRepository& states);

}  // namespace vesk::revision
