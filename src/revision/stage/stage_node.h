// Staging one working-tree entry against the node of the same name below a directory node: a new
// node, a changed file, a kind change, a case-only rename, an undone deletion, or nothing. Runs on
// the caller's task; only a case rename on disk runs on the blocking pool.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"
#include "revision/state/create_node.h"

namespace vesk::revision {

// Stages the entry `name` of `parent_dir` (whose metadata, through links, is `metadata`) below
// `parent_node`. The empty reference when the name is reserved or filtered; the parent's own
// reference for the root itself. A new node takes its slot from `slots` when one is left there.
asio::awaitable<StageResult<NodeRef>> stage_node(struct stat metadata, std::string name, StageTarget target,
                                                 RepoPath parent_path, std::filesystem::path parent_dir,
                                                 StageOptions options, NodeId parent_node, StageRunRef run,
                                                 NodeSlots* slots = nullptr);

// Names staging never takes into a state: repository directories, temporary files and the side
// copies of a conflict ("~mine" is not one of them).
bool is_reserved_stage_name(std::string_view name);

}  // namespace vesk::revision
