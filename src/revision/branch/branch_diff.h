// The difference between two branch heads as a merge sees it: the merge base is chosen first, then
// the three-way difference of base, source and target is streamed, item by item and in its order,
// to the caller's channel. The engine's own three-way difference is installed when the library
// starts; another may be installed in its place (tests do). Safe from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_context.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {

using BranchDiffSender = StreamSender<BranchDiffItem, error_set::BranchError>;

// What the three-way difference is asked for besides the three revisions.
struct ThreeWayDiffOptions {
  std::optional<RepoPath> path;  // only changes at or below this path
  std::optional<uint64_t> source_change_limit{};  // more source-side changes fail the diff
  std::optional<size_t> history_walk_limit{};     // merge-history checks at once; none: the default
  bool include_identical = false;               // also report changes both sides made alike
  bool settle_by_history = true;                // settle conflicts the merge history already decided
};

// The three-way difference of `base`, `source` and `target`: every change and every conflicting
// pair (the source side's change first), sent in order; an error item or the result ends it.
using ThreeWayDiffHook = std::function<asio::awaitable<BranchResult<void>>(
    RepositoryRef repository, BranchDiffSender sender, base::Address base, base::Address source,
    base::Address target, ThreeWayDiffOptions options)>;

// Installs a three-way difference in place of the engine's own; a later call replaces it, and an
// empty one brings back the engine's own. While neither is installed a branch diff fails with
// `NotSupported`.
void install_three_way_diff(ThreeWayDiffHook diff);

// Makes the engine's three-way difference (`stream_three_way_diff`) the one a branch diff uses
// while no other is installed. Called once when the library starts.
void install_engine_three_way_diff();

// The engine's three-way difference with its stream carried into a branch diff's channel.
asio::awaitable<BranchResult<void>> stream_three_way_diff(RepositoryRef repository, BranchDiffSender sender,
                                                          base::Address base, base::Address source,
                                                          base::Address target, ThreeWayDiffOptions options);

// Runs the installed three-way difference of three given revisions into `output`, for callers
// that choose the base themselves; `NotSupported` while none is installed.
asio::awaitable<BranchResult<void>> run_three_way_diff(RepositoryRef repository, BranchDiffSender output,
                                                       base::Address base, base::Address source,
                                                       base::Address target, ThreeWayDiffOptions options);

// One side of a comparison: the branch and the revision compared.
struct BranchRevision {
  base::Id16 branch;
  base::Address revision;
};

// Streams the difference of `source` against `target` into `output`; returns the merge base used.
// `auto_resolve` asks for conflicts that a text merge resolves to be sent as resolved changes.
asio::awaitable<BranchResult<base::Address>> diff_branches(RepositoryRef repository, BranchRevision source,
                                                           BranchRevision target, ThreeWayDiffOptions options,
                                                           bool auto_resolve, BranchDiffSender output);

// The line-based text merge of a conflict's three versions (base: the source change's from side,
// mine: the target change's to side, theirs: the source change's to side). A merge without
// conflict blocks gives the target change with the auto-resolved change flags (0x16) added; none
// when the paths differ, a version is no file, theirs is not text, or conflicts remain. Fails only
// when a node or a file's content cannot be read. The merged text is not kept.
asio::awaitable<BranchResult<std::optional<NodeChange>>> auto_resolve_conflict(RepositoryRef repository,
                                                                               const NodeChangePair& conflict);

// The latest revision of a branch on the server: the record's own when it came from the server,
// else the server's head of the branch by id, all zero when that lookup fails.
asio::awaitable<base::Address> load_remote_branch_latest(RemoteConnectionRef connection, base::Id16 repository_id,
                                                         bool from_server, base::Id16 branch,
                                                         base::Address record_latest);

}  // namespace vesk::revision
