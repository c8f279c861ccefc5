// Marking the conflicts of a pending merge resolved: one file node, or every unresolved conflicted
// file at or below a directory node, becomes StagedMergeResolved when its working-tree file no
// longer holds conflict markers. Only node flags of the given state change (in memory); storing the
// state is the caller's. A link node met on the way is refused: a path inside a linked repository
// comes with that repository's state as the target.
// One call belongs to one task; other tasks may read the state meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct UnresolvedConflict {
  RepoPath path;
  NodeId node = kNoNode;
};

// Where a resolve works: the repository (for its working tree), and the state holding the nodes
// with the repository of that state (a linked repository's for a path inside a link).
struct ResolveTarget {
  RepositoryRef repository;
  StateRef state;
  StateRepositoryRef states;
};

// The unresolved conflicted files at or below `node`, in child order.
asio::awaitable<MergeResult<std::vector<UnresolvedConflict>>> collect_unresolved_conflicts(
    StateRef state, StateRepositoryRef states, NodeId node, RepoPath path);

// `path` is the file's path below the working-tree root; `node` its id in the target's state.
asio::awaitable<MergeResult<void>> mark_path_resolved(const ResolveTarget& target, RepoPath path, NodeId node,
                                                      PendingMergeKind kind);

asio::awaitable<MergeResult<void>> resolve_merge_path(const ResolveTarget& target, RepoPath path, NodeId node,
                                                      PendingMergeKind kind);

}  // namespace vesk::revision
