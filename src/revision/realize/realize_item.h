// Realizing one entry of a change list: the entry is announced to the caller (event 177), a move is
// done on disk by a rename, a file's content is handed to a task of the consumer's join set
// (without waiting for it), directories are made, a newly added link's content is brought in, and
// the node is staged into the staged state when one is given (a moved node is re-linked in place).
// Items are realized one at a time by the consumer task; staged-state blocks change under their locks.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/node/node.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/realize/realize_file_tasks.h"
#include "revision/realize/realize_progress.h"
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
};

asio::awaitable<RealizeResult<void>> realize_change_item(RealizeItem item, RealizeFileTasks& tasks,
                                                         std::shared_ptr<const FilesystemProvider> provider,
                                                         StateRef staged, RealizeProgressRef progress,
                                                         RealizeOptions options);

// Sends event 177 for one path.
void send_realize_entry_event(const RepoPath& path, uint64_t size, NodeChangeAction action, bool is_file);

}  // namespace vesk::revision
