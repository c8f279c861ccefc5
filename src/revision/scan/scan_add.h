// The per-entry steps of a working-tree scan: each turns one finding into its `NodeChange` records
// (sent to the scan's sink), counts it, and with `track_dirty` writes it into side 1 (dirty marks,
// nodes for added entries). Also the discard of nodes from a state held in memory. The steps of one
// scan run at the same time in its tasks on the same side-1 state; every record change goes through
// the state's own locks, and no lock is held across a suspension point. Nothing here logs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/diff/diff_sink.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// A side-1 directory waiting to be reported as deleted.
struct PendingDir {
  NodeId node = kNoNode;
  RepoPath path;
};

// Records `outcome` for the entry at `path`. `case_change_path` is given when the working-tree name
// differs from the node's only in letter case: it is the node's current path in side 1.
// `is_directory` tells, for an added entry, whether it is a directory.
asio::awaitable<StateResult<void>> scan_add_entry(const ScanEntryContext& entry, const RepoPath& path,
                                                  const RepoPath* case_change_path, DiffSink& sink,
                                                  ScanCounters& counters, uint16_t filter_selection,
                                                  EntryOutcome outcome, bool is_directory);

// The step `scan_add_entry` takes for a file found `Modified` at `path` without a case change, for a
// caller on a blocking thread: with `track_dirty` the node is marked `DirtyModify` (and its ancestors
// Dirty), and its change is appended to `changes`; the caller counts it. False, with no change
// appended, when `entry` has no node or a block it needs is not in memory; the marks may then have
// been set, as the awaited step sets them again.
bool add_modified_at_hand(const ScanEntryContext& entry, const RepoPath& path, std::vector<NodeChange>& changes);

// The side-1 directory node of the last component of `path` (separators '/', empty components
// skipped), creating `DirtyAdd` directory nodes for components that have none; 0 for no component.
asio::awaitable<StateResult<NodeId>> ensure_directory_nodes(const ScanHandles& side1,
                                                            std::string_view path);

// Reports the file at `path`, whose name differs only in letter case from the staged addition
// `node`, as a new untracked file, and marks the staged node dirty: the working tree no longer holds
// the name that was staged.
asio::awaitable<StateResult<void>> report_case_renamed_staged_addition(const ScanHandles& side1, const RepoPath& path,
                                                                       DiffSink& sink, ScanCounters& counters,
                                                                       NodeId node, uint16_t filter_selection);

// Reports a side-1 File node that side 2 lacks, while its file is still present, as added (with
// everything below it), marking it `DirtyAdd` first when it is not yet.
asio::awaitable<StateResult<void>> refresh_added_file(const ScanHandles& side1, const RepoPath& path,
                                                      DiffSink& sink, ScanCounters& counters,
                                                      const Node& record, NodeId node,
                                                      uint16_t filter_selection);

// Reports one side-1 directory node as added (its contents are the scan's business), marking it
// `DirtyAdd` first when it is not yet.
asio::awaitable<StateResult<void>> report_added_directory(const ScanHandles& side1,
                                                          const RepoPath& path, DiffSink& sink,
                                                          ScanCounters& counters, NodeId node);

// Reports one side-1 node as deleted; changes no mark and counts nothing.
asio::awaitable<StateResult<void>> report_deleted_node(const ScanHandles& side1, const RepoPath& path,
                                                       DiffSink& sink, NodeId node);

// Reports every pending directory as deleted, in list order (marking each `DirtyDelete` first with
// `track_dirty`), and leaves `pending` empty. The first failure drops the rest.
asio::awaitable<StateResult<void>> flush_pending_dirs(const ScanHandles& side1, DiffSink& sink,
                                                      std::vector<PendingDir>& pending,
                                                      uint8_t track_dirty);

}  // namespace vesk::revision
