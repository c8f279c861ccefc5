// Taking out of a staged state what was only seen in the working tree before it is committed:
// unstaged additions are unlinked and freed, directories left empty and unstaged go with them
// unless the parent revision holds them, and every node that stays loses its dirty marks.
// Depth-first, children before their directory; each level runs as its own awaited operation.
// Changes the state in memory only.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// True when the caller must remove `node` from its parent; never for the root.
asio::awaitable<CommitResult<bool>> patch_discard_dirty_nodes(RepositoryRef repository, StateRepositoryRef states,
                                                              StateRef state, NodeId node);

}  // namespace vesk::revision
