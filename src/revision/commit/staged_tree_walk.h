// Finding what a commit stores: the walk visits only staged nodes of the staged state, sends one
// file job per staged file to the dispatcher, lists every node staged for deletion, and spawns a
// discard task per deleted directory, a walk task per staged sub-directory and a link task per
// staged link node that stays. A directory's walk returns only after every task it spawned has
// ended; sibling directories and links run in parallel.
#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"

namespace vesk::revision {

struct WalkedDirectory {
  NodeId node = kRootNode;
  std::string repository_path;  // empty for the repository's root
  std::filesystem::path working_path;
};

asio::awaitable<CommitResult<void>> walk_staged_tree(CommitTree tree, base::Sender<FileCommitJob> jobs,
                                                     WalkedDirectory directory);

// The top-level walk of a commit's fragmenting phase: when the walk is over, whatever its outcome,
// the walk is marked finished and one progress event is sent.
asio::awaitable<CommitResult<void>> walk_staged_tree_task(CommitTree tree, base::Sender<FileCommitJob> jobs,
                                                          WalkedDirectory directory);

}  // namespace vesk::revision
