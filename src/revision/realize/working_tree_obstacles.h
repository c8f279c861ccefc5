// What stands in the way of a change list in the working tree, found before a pass writes anything:
// an entry that is no directory where the list makes a directory or writes below one, and a
// directory where it writes a file. An entry the list deletes itself is in nobody's way, nor is a
// directory it deletes whose tree holds nothing untracked or modified (ignored entries go with it),
// nor an untracked directory holding no file (only directories, if anything) where it adds a file.
// Without `replace` any other obstacle refuses the pass with `LocalModifications`; with it, as a
// forced checkout does, every obstacle is handed back to be removed. Runs in the caller's task.
#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/change/realize_checks.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct ObstacleSearch {
  RepositoryRef repository;
  std::shared_ptr<const FilesystemProvider> provider;
  bool replace = false;  // obstacles are removed rather than refused
};

// The entries to remove once the list's deletions are done, before anything is written in their
// place. Only reads the working tree and the states.
asio::awaitable<RealizeResult<std::vector<RepoPath>>> find_working_tree_obstacles(
    const std::vector<NodeChange>& changes, ObstacleSearch search);

// Refuses with `LocalModifications`, before anything is written, paths that a pass writes at or
// beside (a merge's conflicts and their side copies) where an entry that is not a directory stands
// above one of them, unless `changes` deletes that entry itself. Only reads the working tree.
asio::awaitable<RealizeResult<void>> refuse_entries_above(const std::vector<RepoPath>& paths,
                                                          const std::vector<NodeChange>& changes,
                                                          const FilesystemProvider& provider);

// Removes each entry with everything below it (never through a symbolic link); an entry already
// gone is no error.
asio::awaitable<RealizeResult<void>> clear_working_tree_obstacles(const FilesystemProvider& provider,
                                                                  const std::vector<RepoPath>& obstacles);

}  // namespace vesk::revision
