// Staging one path the caller names: a file, a directory with its contents (unless told otherwise),
// the whole tree below the root (the empty path), or a path gone from disk (staged as deleted). The
// path is matched against the names on disk without regard to case, the node tree is walked down one
// component at a time, staging each directory on the way, and a directory's contents are staged by
// the directory walk. Runs on the caller's task; the directory walk spawns tasks of its own.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// Stages `path`, relative to `root`, whose node is `start_node` at repository path `base_path`.
// The reference of the node staged last; the empty reference when the path is filtered out; the
// all-zero reference when the path was neither on disk nor (with the force switch) in the state.
asio::awaitable<StageResult<NodeRef>> stage_path(std::filesystem::path root, RepoPath base_path, RepoPath path,
                                                 StageTarget target, StageOptions options, NodeId start_node,
                                                 StageRunRef run);

// The reference staging returns for a path that is not on disk: node 0 and every other byte zero.
NodeRef absent_path_ref();

}  // namespace vesk::revision
