// Committing one staged file: a file still in merge conflict is refused, a resolved one loses its
// merge side copies, the working-tree content is stored, and the node takes the new address, size
// and executable bit with its staged and dirty marks cleared and the change journalled. One task per
// file; the node's record is copied under the block's shared lock and written under its exclusive
// lock, never across a suspension point.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"
#include "revision/node/node_block.h"

namespace vesk::revision {

struct FileCommitTarget {
  FileCommitJob job;
  NodeBlockRef block;
  bool no_local_update = false;
};

asio::awaitable<CommitResult<void>> commit_file_task(CommitTree tree, FileCommitTarget target);

}  // namespace vesk::revision
