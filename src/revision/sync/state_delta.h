// The working-tree step of a revision sync: the changes from what the working copy holds (its
// current state, or with `reset` the working tree itself) to the target state, narrowed to the root
// files and their dependencies when root files are given, checked against local modifications and
// written. Nothing is touched before the change list is final. Runs in the caller's task; the scan,
// the checks and the realization fan out on their own.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> realize_state_delta(std::shared_ptr<const FilesystemProvider> root,
                                                         RepositoryRef repository, StateRef current, StateRef target,
                                                         SyncOptions options);

}  // namespace vesk::revision
