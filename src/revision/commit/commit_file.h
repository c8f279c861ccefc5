// Committing one staged file: a file still in merge conflict is refused, a resolved one loses its
// merge side copies, the working-tree content is stored, and the node takes the new address, size
// and executable bit with its staged and dirty marks cleared and the change journalled. One task per
// file, or one task for a batch of small files; the node's record is copied under the block's shared
// lock and written under its exclusive lock, never across a suspension point.
#pragma once

#include <cstdint>
#include <vector>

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

// Whether the tree's small files may be committed in batches: its content goes to a local store only.
bool commits_files_together(const CommitTree& tree);

// Commits the files of `targets` as `commit_file_task` does, storing their content together; a file
// the batch cannot store, and one in merge conflict, is committed alone after the others. The first
// failure of those ends the call.
asio::awaitable<CommitResult<void>> commit_files_together(CommitTree tree, std::vector<FileCommitTarget> targets);

}  // namespace vesk::revision
