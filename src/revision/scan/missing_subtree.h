// The report of a side-1 subtree whose working-tree entry is gone: every node below it is reported
// deleted (marked `DirtyDelete` with `track_dirty`) except what the filters exclude and what only the
// working tree added (taken out of side 1 with `track_dirty`), and a directory only when something
// below it is reported or when it is empty. Missing directories wait in the pending list until the
// first node below them is reported, so the walk needs one pass. Runs in the calling task; nested
// directories are awaited one after the other, in child-chain order.
#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/diff/diff_sink.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/scan/scan_add.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// The lists the nested calls share: the missing directories not reported yet (the outermost caller
// starts it empty), and the caller's list of nodes to take out of side 1 after its pass, to which
// the walk adds, with `track_dirty`, what only the working tree added below `node`.
struct MissingSubtreeLists {
  std::vector<PendingDir>& pending_dirs;
  std::vector<NodeId>& discard_nodes;
};

// True when at least one change was sent for `node` (at `path`, with `record`) or below it. What only
// the working tree added below `node` is left out: no revision holds it. On an error the changes sent
// and the marks set stay, and entries may be left in the lists.
asio::awaitable<StateResult<bool>> report_missing_subtree(const ScanHandles& side1, const Node& record,
                                                          NodeId node, const RepoPath& path, DiffSink& sink,
                                                          MissingSubtreeLists lists, uint16_t filter_selection,
                                                          uint8_t track_dirty);

}  // namespace vesk::revision
