// Realizing the conflicts of a merge, cherry-pick or revert in a repository with a working tree: the
// conflict paths and the directories along them are staged first, then each conflict is settled by a task of its own (at most 1000
// running after each spawn); the first error wins, after every running task has been joined.
// Progress reaches the caller every 100 ms and once at the end of a successful pass.
#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/realize/merge_conflict.h"
#include "revision/node/node.h"

namespace vesk::revision {

using NodeChangePairList = std::shared_ptr<const std::vector<NodeChangePair>>;

// `inputs` are handed to every conflict (its provider is the repository's own).
asio::awaitable<RealizeResult<void>> realize_merge_result(NodeChangePairList conflicts, MergeConflictInputs inputs);

// Writes one file node at `path` through the repository's provider; counts nothing.
asio::awaitable<RealizeResult<void>> realize_file_node(RepositoryRef repository, RepoPath path, Node node);

}  // namespace vesk::revision
