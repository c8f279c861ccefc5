// Staging the contents of one directory: its entries on disk paired with its node's children by
// case-folded name, names that differ only in letter case settled, every entry staged, every child
// without an entry staged as deleted, and each subdirectory handed to a task of its own, so that one
// walk covers the whole subtree. Files of one directory are staged one after another; the walk
// returns once every task it started has ended.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"
#include "revision/util/walk_ancestry.h"

namespace vesk::revision {

// Stages what lies in `dir_path` (repository path `repo_path`) against directory node `node`.
// An entry that fails to stage does not stop the walk: the first error is returned at the end.
// `above` holds the directories the walk came through; a subdirectory entry that leads back to one
// of them or to `dir_path` itself is passed over with a warning.
asio::awaitable<StageResult<void>> stage_directory_walk(StageTarget target, NodeId node,
                                                        std::filesystem::path dir_path, RepoPath repo_path,
                                                        StageOptions options, StageRunRef run,
                                                        WalkAncestry above = {});

// The task of one staged subdirectory `node` of `parent_dir` / `parent_path`: extends the paths by
// the node's name and walks it. Nothing for the end markers. A link node is not entered: what lies
// in a linked repository is staged in that repository.
asio::awaitable<StageResult<void>> stage_directory_task(StageTarget target, NodeId node,
                                                        std::filesystem::path parent_dir, RepoPath parent_path,
                                                        StageOptions options, StageRunRef run, WalkAncestry above);

}  // namespace vesk::revision
