// Realizing one entry of a change list: the entry is announced to the caller (event 177), a move is
// done on disk by a rename, a file's content is handed to a task of the consumer's join set
// (without waiting for it) once the pass's file-in-flight limiter lets one more file go,
// directories are made, a newly added link's content is brought in, and the node is staged into
// the staged state when one is given (a moved node is re-linked in place).
// Items are realized one at a time by the consumer task; staged-state blocks change under their locks.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "revision/change/node_change.h"
#include "revision/node/node.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/realize/realize_file_tasks.h"
#include "revision/realize/realize_progress.h"
#include "revision/realize/realize_staging.h"
#include "revision/state/state.h"

namespace vesk::revision {

// One entry of the realization channel: a change and the record of its target node.
struct RealizeItem {
  NodeChange change;
  Node node;
};

struct RealizeOptions {
  bool stage_only = false;      // the working tree is left alone
  bool stage_as_merge = false;  // staged nodes also carry `StagedMerge`
  // What stands in the way of a change (an untracked file where a directory goes, a directory with
  // untracked files where a file goes) is removed, as a forced checkout does, instead of refused.
  bool replace_obstacles = false;
};

// Where realized nodes are staged: the staged state (none: nothing is staged), its repository (a
// change inside a linked repository names that one as its side's) and the operation's
// link map, through which nodes inside linked repositories are staged (none: they are refused).
struct RealizeStaging {
  RepositoryRef repository;  // the repository whose staged state `staged` is
  StateRef staged;
  LinkParentMapRef links;
};

// A file is handed to its task with one permit of `file_inflight`, which the task keeps until the
// file is written.
asio::awaitable<RealizeResult<void>> realize_change_item(RealizeItem item, RealizeFileTasks& tasks,
                                                         base::Semaphore& file_inflight,
                                                         std::shared_ptr<const FilesystemProvider> provider,
                                                         const RealizeStaging& staging, RealizeProgressRef progress,
                                                         RealizeOptions options);

// Sends event 177 for one path.
void send_realize_entry_event(const RepoPath& path, uint64_t size, NodeChangeAction action, bool is_file);

}  // namespace vesk::revision
