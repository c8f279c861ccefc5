// Staging what realization wrote: a node record goes into the staged state at its path through the
// staging engine's single-path step, a deleted path is staged as deleted, each with a fresh run that
// is forced when the call is. A path inside a linked repository is staged in that repository's
// state, the one the operation's link map shares, so that the operation stores it and re-points the
// link before it stores its own staged state; without a link map such a path is refused.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/stage_link_enter.h"
#include "revision/stage/stage_records.h"
#include "revision/state/state.h"

namespace vesk::revision {

using LinkParentMapRef = std::shared_ptr<LinkParentMap>;

// `filter_flags` as the single-path step takes them; a failure carries "Failed to stage change".
asio::awaitable<RealizeResult<void>> stage_realized_node(RepositoryRef repository, StateRef staged, RepoPath path,
                                                         Node record, uint16_t filter_flags, LinkParentMapRef links);

// A directory on the way to realized paths, staged as `stage_realized_node` does; a link node that
// stands at the path stays as it is (what lies below it belongs to the linked repository).
asio::awaitable<RealizeResult<void>> stage_realized_directory(RepositoryRef repository, StateRef staged,
                                                              RepoPath path, Node record, uint16_t filter_flags,
                                                              LinkParentMapRef links);

// Stages the node at `path` and everything below it as deleted, with `node_flags` or-ed into every
// staged value, in the state that holds it; a path the staged state does not hold is passed over.
asio::awaitable<RealizeResult<void>> stage_realized_deletion(RepositoryRef repository, StateRef staged,
                                                             RepoPath path, NodeFlags node_flags,
                                                             LinkParentMapRef links);

// The staging target (the staged state itself or, through the link map, a linked repository's
// shared state) that holds `path`, and the node there; with `enter_link` a link node at the path is
// entered and its mounted directory given. None when the staged state does not hold the path.
asio::awaitable<RealizeResult<std::optional<EnteredLink>>> find_realized_node(RepositoryRef repository,
                                                                              StateRef staged, RepoPath path,
                                                                              bool enter_link, LinkParentMapRef links);

}  // namespace vesk::revision
