// The checked join of a state's names to paths: the component is the name of one node of a node
// block, and it must be one path component (`check_child_name`), so that a name from a state (a
// server, another user's push, a damaged store) can only ever name an entry of its parent
// directory. The name is copied under the block's shared lock, which is released before the path
// is built, so no path operation keeps a node block locked. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "revision/node/node_block.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

// The name of `node`, a child of some directory: read as `NodeBlockData::node_name` reads it and
// checked as one path component (`check_child_name`). The caller holds the block's lock.
SizeResult<std::string_view> child_name(const NodeBlockData& data, NodeId node);
// A copy of it, taken under the block's shared lock.
SizeResult<std::string> child_name_owned(const NodeBlock& block, NodeId node);

// Each fails, changing nothing, when the name of `node` cannot be read (see `NodeBlockData::node_name`)
// or is no path component.
SizeResult<void> push_path_component(RepoPathBuf& buffers, const NodeBlock& block, NodeId node);
SizeResult<RepoPathBuf> join_path(const RepoPath& path, const NodeBlock& block, NodeId node);
SizeResult<RepoPath> child_path(const RepoPath& path, const NodeBlock& block, NodeId node);

// The same join for a name of `node` already read from its block.
SizeResult<RepoPath> checked_child_path(const RepoPath& path, std::string_view name, NodeId node);

}  // namespace vesk::revision
