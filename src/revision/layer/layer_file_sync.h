// Bringing one layer's files in the main working tree from the layer's current revision to another
// revision of its source repository: the changes (between the two states, or with `reset` between
// the working-tree files and the target), narrowed to the layer's own paths, checked against local
// modifications unless forced or reset and written through the main working tree's file-system
// provider. `layer.toml` is left alone: the
// caller records the new revision once the files are written. Runs in the caller's task; the checks
// and the writes fan out on their own.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/layer/layer_path_match.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

// Whether the files of a layer shown at `target_path` from `source_path` can be synchronised: only
// a layer shown at its own path can, any other fails with `Internal` "Not implemented".
RealizeResult<void> check_layer_files_syncable(const RepoPath& target_path, const RepoPath& source_path);

// `layer_repository` is the layer's source repository as reached from the main working copy (it
// shares that working tree). Only layers shown at their own path are supported: a target path
// other than the source path fails with `Internal` "Not implemented" before anything is written.
// The pass changes only the layer's own paths: those of `current` and `target`, and with `reset` of
// the working tree's files only those `current` names, never what the host ignores. A path that
// `host` holds is left in place with a warning, whatever the layer's revisions name there. A failure
// while writing may leave part of the changes written.
asio::awaitable<RealizeResult<void>> sync_layer_files(RepositoryRef layer_repository, StateRef current,
                                                      StateRef target, RepoPath target_path, RepoPath source_path,
                                                      SyncOptions options, HostPaths host);

}  // namespace vesk::revision
