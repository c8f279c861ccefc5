// Staging a realized node: the node record goes into the staged state at its path through the
// staging engine's single-path step, with a fresh run that is forced when the call is.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// `filter_flags` as the single-path step takes them; a failure carries "Failed to stage change".
asio::awaitable<RealizeResult<void>> stage_realized_node(RepositoryRef repository, StateRef staged, RepoPath path,
                                                         Node record, uint16_t filter_flags);

}  // namespace vesk::revision
