// Finding the link at a path of a state: the link node (the path may lie inside other linked
// repositories, since resolution crosses link nodes), the state that holds it, its link-list entry
// and the linked repository's context. Reads only.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/link/link_errors.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/link_records.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct FoundLink {
  RepositoryRef linked;  // the linked repository
  StateRef state;        // the state that holds the link node
  NodeId node = kNoNode;
  Node record;           // `child` is the mounted directory's node in the linked revision
  LinkEntry entry;
};

// `InvalidPath` when nothing is there, `NotALink` for another node, `LinkNotFound` (context
// "Failed to find link") when the holding state's list has no entry for the node.
asio::awaitable<LinkResult<FoundLink>> find_link(RepositoryRef repository, StateRef state, RepoPath path);

}  // namespace vesk::revision
