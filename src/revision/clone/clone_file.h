// Writing one file node of a revision tree into the working tree during a clone pass. Something
// already at the path is compared with the node first: identical content stays (only its execute
// bits are mended), different content stops the pass unless the call forces it to be replaced. The
// written file's modification time is kept in the pass, so that a later scan knows it as clean.
// One task per file; callers never write one path twice at once.
#pragma once

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/clone/clone_pass.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using CloneResult = Result<T, error_set::CloneError>;

// The call's switches that decide what happens to what is already in the working tree.
struct CloneFileSettings {
  bool keep_existing = false;  // anything already at a path is left alone and not counted
  bool force = false;          // an existing different file is replaced instead of failing the pass
  bool dry_run = false;        // nothing is written or removed; files are only counted
};

// Writes `node` at `path` below the working-tree root of `repository`, whose content store holds
// the node's content. `permit` is held until the file is done.
asio::awaitable<CloneResult<void>> materialize_clone_file(RepositoryRef repository, RepoPath path, Node node,
                                                          ClonePassRef pass, CloneFileSettings settings,
                                                          base::SemaphorePermit permit);

}  // namespace vesk::revision
