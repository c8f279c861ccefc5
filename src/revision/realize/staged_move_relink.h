// Staging a move by re-linking the node already in the staged state: the node at the old path is
// unlinked from its parent's child chain, becomes the first child of the new path's parent, takes
// the new name when it changed, and is marked staged as moved. Each block changes under its own
// write lock, one block at a time.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/change/realize_checks.h"
#include "revision/path/repo_path.h"
#include "revision/realize/realize_staging.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// A move whose old and new paths lie in different repositories cannot be re-linked in one state:
// the first such move of `changes` is refused ("Failed to stage change"), so that a pass that stages
// can refuse it before it writes anything.
RealizeResult<void> refuse_staged_moves_across_repositories(const std::vector<NodeChange>& changes);

// A move inside a linked repository is re-linked in that repository's shared state, which `links`
// (the operation's link map) gives; without it such a move is refused.
asio::awaitable<RealizeResult<void>> relink_staged_move(RepositoryRef repository, StateRef staged,
                                                        RepoPath from_path, RepoPath path, bool stage_as_merge,
                                                        LinkParentMapRef links);

}  // namespace vesk::revision
