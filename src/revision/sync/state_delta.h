// The working-tree step of a revision sync: the changes from what the working copy holds (its
// current state, or with `reset` the working tree itself, less the untracked entries that stand in
// nobody's way) to the target state, narrowed to the root files and their dependencies when root
// files are given, checked against local modifications and written. Nothing is touched before the
// change list is final. Runs in the caller's task; the scan,
// the checks and the realization fan out on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/change/realize_checks.h"
#include "revision/path/repo_path.h"
#include "revision/realize/realize_pipeline.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> realize_state_delta(std::shared_ptr<const FilesystemProvider> root,
                                                         RepositoryRef repository, StateRef current, StateRef target,
                                                         SyncOptions options);

// The steps of that write which the layers of a working copy share with it.
//
// The changes that bring the working-tree files below `path` (the whole tree without one) back to
// `target`: the scan against `target` with `reference` as the second side (whose links are
// followed), inverted, sorted by path.
asio::awaitable<StateResult<std::vector<NodeChange>>> working_tree_changes_to_state(std::optional<RepoPath> path,
                                                                                   RepositoryRef repository,
                                                                                   StateRef target, StateRef reference,
                                                                                   uint16_t filter_selection);

// The changes that may be written: where a working-tree file already differs from what a change
// starts from, the local file stays (kept in place with `keep_local_changes`, else refused).
asio::awaitable<RealizeResult<NodeChangeList>> changes_safe_for_working_tree(
    RepositoryRef repository, std::shared_ptr<const FilesystemProvider> root, NodeChangeList changes,
    bool keep_local_changes);

// Writes `changes` below `root`, the content read from `repository`; `dry_run` writes nothing. What
// stands in the way of a change is refused before anything is written, or with `replace_obstacles`
// (a forced sync or a reset) removed.
asio::awaitable<RealizeResult<void>> write_changes_to_working_tree(RepositoryRef repository,
                                                                   std::shared_ptr<const FilesystemProvider> root,
                                                                   NodeChangeList changes, bool dry_run,
                                                                   bool replace_obstacles = false);

}  // namespace vesk::revision
