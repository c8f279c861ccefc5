// Bringing a repository's links up to date after a staging call changed files inside the linked
// repositories: each flagged linked state is stored as that repository's staged state on top of the
// revision the link holds in the current state, the staged link entry and link node are pointed at
// it, and the link node is marked staged with its ancestors. Runs after every staging task of the
// call has ended and before the parent's staged state is stored; changes that state in memory only.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// `staged` is `target`'s staged state (it holds the links), `current` the repository's current one.
// A failure stops at the failing link; linked states stored before it stay stored.
asio::awaitable<StageResult<void>> update_link_parents(const StageTarget& target, StateRef current,
                                                       const LinkParentMap& links);

}  // namespace vesk::revision
