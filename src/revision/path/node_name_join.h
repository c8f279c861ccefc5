// The name forms of joining a component to a path: the component is the name of one slot of a
// node block. The name is copied under the block's shared lock, which is released before the path
// is built, so no path operation keeps a node block locked. Safe from any thread.
#pragma once

#include <cstdint>

#include "revision/node/node_block.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

// Each fails, changing nothing, when the slot's name cannot be read (see `NodeBlockData::node_name`).
SizeResult<void> push_path_component(RepoPathBuf& buffers, const NodeBlock& block, uint32_t slot);
SizeResult<RepoPathBuf> join_path(const RepoPath& path, const NodeBlock& block, uint32_t slot);
SizeResult<RepoPath> child_path(const RepoPath& path, const NodeBlock& block, uint32_t slot);

}  // namespace vesk::revision
