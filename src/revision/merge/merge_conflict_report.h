// Telling the caller which paths of a merge, cherry-pick or revert were left in conflict: one event
// per conflict whose node in the staged state (or in a linked repository's state) is still an
// unresolved conflict. Sends events only; never fails.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// A node that cannot be looked up or read is reported all the same; kind `None` sends nothing.
asio::awaitable<void> report_merge_conflicts(RepositoryRef repository, StateRef staged,
                                             std::vector<NodeChangePair> conflicts, PendingMergeKind kind);

}  // namespace vesk::revision
