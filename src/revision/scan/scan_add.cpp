/*
 * Turns what a scan found for a working tree entry into marks on side 1's nodes, changes sent to
 * the sink and counts. `scan_add_entry` picks a helper by outcome; the other entry points serve
 * additions that already have a node, parent directories that need one, and directories found
 * deleted. Where a helper both marks and reports, it marks first, so that what is read from the
 * state for the report already shows the mark. An error returned on the way ends the helper before
 * the count, and marks set by then stay in the state.
 */
#include "revision/scan/scan_add.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "revision/diff/diff_sink.h"
#include "revision/diff/subtree_reports.h"
#include "revision/scan/replaced_directory_marks.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

// No `Staged` bit: the file is known to the working tree alone until a stage takes it.
constexpr NodeFlags kNewFileFlags = node_flags::DirtyAdd | node_flags::File;

// `track_dirty` is a set of bits and this one alone decides whether marks are written; other bits
// in it don't turn tracking on.
bool tracks_dirty(uint8_t track_dirty) { return (track_dirty & kTrackDirty) != 0; }

// Stands for "nothing here": the `from` side of an addition and the `to` side of a deletion.
NodeChangeState side_without_node(const ScanHandles& side) {
  return empty_change_side(side.repository, side.state);
}

// The file as it lies in the working tree: the `File` flag tells it from an absent side, and no
// node or address of side 1 is claimed for it.
NodeChangeState working_file_side(const ScanHandles& side) {
  NodeChangeState change_side = side_without_node(side);
  change_side.flags = node_flags::File;
  return change_side;
}

// Without a record the side still names the node, but address and flags stay those of the empty
// side. The flags are the ones the scan read, so a mark set since then doesn't show in them.
NodeChangeState node_side(const ScanEntryContext& entry) {
  NodeChangeState change_side = side_without_node(entry.handles);
  change_side.node = entry.node;
  if (entry.record) {
    change_side.address = entry.record->address;
    change_side.flags = entry.record->flags;
  }
  return change_side;
}

// The flags are taken from `record` as passed; a caller that has just marked the node must read it
// again first.
NodeChangeState record_side(const ScanHandles& side, const Node& record, NodeId node) {
  return NodeChangeState{side.repository, side.state, record.address, node, record.flags};
}

// The hash is of the case-folded name, the same one `ensure_directory_nodes` looks children up by,
// so "Docs" and "docs" lead to one node. The name as spelled goes to `create_node` separately.
Node node_template(NodeFlags flags, std::string_view name) {
  Node record;
  record.flags = flags;
  record.name_hash = hash_name_casefolded(name);
  return record;
}

// Both sides of a scan's change lie in side 1, hence the same reader twice. `from_path` is null
// unless the change is a rename; it is copied, so the caller's path isn't tied to the report.
asio::awaitable<StateResult<void>> report(const ScanHandles& side, const RepoPath* from_path,
                                          NodeChangeState from, NodeChangeState to, const RepoPath& path,
                                          DiffSink& sink, uint16_t filter_selection, NodeChangeAction action) {
  const ChangeSideReaders readers{side.states, side.states};
  std::optional<RepoPath> source;
  if (from_path) source = *from_path;
  co_return co_await report_subtree_changes(readers, source, std::move(from), std::move(to), path, sink,
                                            filter_selection, action);
}

// Sends exactly one change and does not go below the node, unlike `report`; for directories whose
// contents are reported on their own.
asio::awaitable<StateResult<void>> send_one(const ScanHandles& side, const RepoPath& path, DiffSink& sink,
                                            NodeChangeState from, NodeChangeState to, NodeFlags flags,
                                            NodeChangeAction action) {
  NodeChange change;
  change.action = action;
  // Has to come before `to` is moved into the change.
  change.flags = derive_change_flags(flags, action, to.node);
  change.from = std::move(from);
  change.to = std::move(to);
  change.path = path;
  co_return co_await send_node_change(sink, std::move(change));
}

// Gives the node `DirtyAdd` unless it carries it already.
asio::awaitable<StateResult<void>> ensure_added_mark(const ScanHandles& side, NodeId node, NodeFlags flags) {
  // All bits of `DirtyAdd` must be there: a node that is merely `Dirty` still gets the mark.
  if (has_all(flags, node_flags::DirtyAdd)) co_return StateResult<void>{};
  co_return co_await set_node_dirty_flags(side.state, *side.states, node, node_flags::DirtyAdd, true);
}

// The content matches the node. Either the name differs in case, which is reported as a move, or
// nothing differs and a mark left by an earlier scan is cleared.
asio::awaitable<StateResult<void>> add_unchanged(const ScanEntryContext& entry, const RepoPath& path,
                                                 const RepoPath* case_change_path, DiffSink& sink,
                                                 ScanCounters& counters, uint16_t filter_selection) {
  if (case_change_path) {
    // The rename is marked like one with an edit, so that a stage of the marked paths takes it.
    if (tracks_dirty(entry.track_dirty) && is_chain_node(entry.node)) {
      auto marked = co_await set_node_dirty_flags(entry.handles.state, *entry.handles.states, entry.node,
                                                  node_flags::DirtyMove, true);
      if (!marked) co_return marked;
    }
    auto reported = co_await report(entry.handles, case_change_path, node_side(entry),
                                    working_file_side(entry.handles), path, sink, filter_selection,
                                    NodeChangeAction::Move);
    if (!reported) co_return reported;
    // A change of case counts as modified although the content is the same.
    counters.count_modified();
    co_return StateResult<void>{};
  }
  counters.count_unchanged();
  // An edit that was undone ends here: the earlier scan left `Dirty` on the node, the entry now
  // matches, and the mark goes. A node without `Dirty` is not written to.
  const bool clear = tracks_dirty(entry.track_dirty) && is_chain_node(entry.node) && entry.record &&
                     (entry.record->flags & node_flags::Dirty) != 0;
  if (!clear) co_return StateResult<void>{};
  co_return co_await clear_node_dirty_flags(entry.handles.state, *entry.handles.states, entry.node);
}

// `case_change_path` decides both the action and the mark: with it `Move` and `DirtyMove`, without
// it `Keep` and `DirtyModify`. An edit together with a change of case is thus one move, counted
// once.
asio::awaitable<StateResult<void>> add_modified(const ScanEntryContext& entry, const RepoPath& path,
                                                const RepoPath* case_change_path, DiffSink& sink,
                                                ScanCounters& counters, uint16_t filter_selection) {
  const NodeChangeAction action = case_change_path ? NodeChangeAction::Move : NodeChangeAction::Keep;
  if (tracks_dirty(entry.track_dirty) && is_chain_node(entry.node)) {
    const NodeFlags mark = case_change_path ? node_flags::DirtyMove : node_flags::DirtyModify;
    auto marked = co_await set_node_dirty_flags(entry.handles.state, *entry.handles.states, entry.node, mark, true);
    if (!marked) co_return marked;
  }
  auto reported = co_await report(entry.handles, case_change_path, node_side(entry),
                                  working_file_side(entry.handles), path, sink, filter_selection, action);
  if (!reported) co_return reported;
  counters.count_modified();
  co_return StateResult<void>{};
}

// The directory under which a new file node of `path` is created.
asio::awaitable<StateResult<NodeId>> parent_for_new_file(const ScanEntryContext& entry, const RepoPath& path) {
  if (entry.parent) co_return *entry.parent;
  // For "readme.txt" there is no parent text and the root is taken; for "docs/a.txt" the node of
  // "docs" is looked up, and must exist already, since no directory is created here.
  const std::optional<std::string_view> parent_text = parent_text_of_path(path);
  if (!parent_text || parent_text->empty()) co_return kRootNode;
  constexpr std::string_view kMissing = "scan add: parent directory node missing for nested add";
  auto found = co_await find_node_link(entry.handles.state, *entry.handles.states, *parent_text);
  if (!found) co_return std::unexpected(forward(std::move(found), kMissing).error());
  // A parent reached through a link lies in another repository's state: no node of side 1 can
  // be created under it.
  if (found->repository_id != entry.handles.states->repository_id()) {
    co_return std::unexpected(state_error_from_message(std::string(kMissing)));
  }
  co_return found->node;
}

// Creates the node that later scans and a stage of the marked paths will find, then reports the
// addition with that node on the `to` side.
asio::awaitable<StateResult<void>> add_new_file(const ScanEntryContext& entry, const RepoPath& path,
                                                DiffSink& sink, ScanCounters& counters,
                                                uint16_t filter_selection) {
  const std::string_view name = file_name_of_path(path);
  auto parent = co_await parent_for_new_file(entry, path);
  if (!parent) co_return std::unexpected(std::move(parent.error()));
  const ScanHandles& side = entry.handles;
  auto created = co_await create_node(side.state, *side.states, node_template(kNewFileFlags, name), name, *parent);
  // The addition is reported whether or not a node came of it; without one the change carries
  // `kNoNode`.
  const NodeId node = created ? *created : kNoNode;
  // The parent gets plain `Dirty`, no action: it isn't changed itself, but walks that enter marked
  // directories only must be able to reach the new file. The outcome does not hold up the report.
  auto marked = co_await set_node_dirty_flags(side.state, *side.states, *parent, node_flags::Dirty, false);
  (void)marked;
  // Built by hand from the flags the node was created with, which spares reading the record back.
  NodeChangeState to = side_without_node(side);
  to.node = node;
  to.flags = kNewFileFlags;
  auto reported = co_await report(side, nullptr, side_without_node(side), std::move(to), path, sink,
                                  filter_selection, NodeChangeAction::Add);
  if (!reported) co_return reported;
  counters.count_added();
  co_return StateResult<void>{};
}

// Only a file under tracking gets a node here. A directory, or a file without tracking, is
// reported with no node on either side, and the state stays as it was.
asio::awaitable<StateResult<void>> add_added(const ScanEntryContext& entry, const RepoPath& path, DiffSink& sink,
                                             ScanCounters& counters, uint16_t filter_selection, bool is_directory) {
  if (!is_directory && tracks_dirty(entry.track_dirty)) {
    co_return co_await add_new_file(entry, path, sink, counters, filter_selection);
  }
  const ScanHandles& side = entry.handles;
  NodeChangeState to = is_directory ? side_without_node(side) : working_file_side(side);
  auto reported = co_await report(side, nullptr, side_without_node(side), std::move(to), path, sink,
                                  filter_selection, NodeChangeAction::Add);
  if (!reported) co_return reported;
  counters.count_added();
  co_return StateResult<void>{};
}

// With `track_dirty`, a file node whose entry is now a directory, or a directory node whose entry is
// now a file, is marked deleted, so that a status from the marks and a stage of the marked paths see
// it replaced. A staged node keeps its marks: its action bits are those of its staged change; what
// lies below a staged directory carries the deletion instead. What only the working tree added
// below an unstaged directory is taken out, gone with it.
asio::awaitable<StateResult<void>> mark_replaced_node(const ScanEntryContext& entry) {
  // Links are left unmarked, as are entries whose record the scan didn't read.
  const bool marks = tracks_dirty(entry.track_dirty) && is_chain_node(entry.node) && entry.record &&
                     !(entry.record->flags & node_flags::Link);
  if (!marks) co_return StateResult<void>{};
  const NodeFlags flags = entry.record->flags;
  if (flags & node_flags::Staged) {
    if (flags & node_flags::File) co_return StateResult<void>{};
    co_return co_await mark_contents_of_replaced_directory(entry.handles, entry.node);
  }
  // This mark must precede the removal below. Taking out an addition clears marks above it that
  // nothing dirty holds any more; with its own delete action already set, the directory keeps its
  // mark.
  VESK_CO_TRY_VOID(co_await set_node_dirty_flags(entry.handles.state, *entry.handles.states, entry.node,
                                                 node_flags::DirtyDelete, true));
  if (flags & node_flags::File) co_return StateResult<void>{};
  co_return co_await take_out_additions_of_replaced_directory(entry.handles, entry.node);
}

// The node is reported deleted (with its subtree) and the entry added in its place. A node that
// only the working tree added has nothing to delete: its entry is reported added, and its mark stays.
asio::awaitable<StateResult<void>> add_kind_change(const ScanEntryContext& entry, const RepoPath& path,
                                                   DiffSink& sink, uint16_t filter_selection,
                                                   bool entry_is_regular_file, bool entry_is_directory) {
  // Nothing is counted for a change of kind: the counters aren't handed down to this function.
  const ScanHandles& side = entry.handles;
  const bool file_node = entry.record && (entry.record->flags & node_flags::File);
  const bool added_node = entry.record && is_unstaged_addition(entry.record->flags);
  // A file node must meet a directory, and any other node a regular file, to be marked. A file
  // node whose entry is now neither file nor directory gets no mark, yet is still reported deleted
  // and added.
  if (!added_node && (file_node ? entry_is_directory : entry_is_regular_file)) {
    auto marked = co_await mark_replaced_node(entry);
    if (!marked) co_return marked;
  }
  if (!added_node) {
    auto deleted = co_await report(side, nullptr, node_side(entry), side_without_node(side), path, sink,
                                   filter_selection, NodeChangeAction::Delete);
    if (!deleted) co_return deleted;
  }
  // The addition follows the deletion on the same path. Its `to` side has the `File` flag only for
  // a regular file.
  NodeChangeState to = entry_is_regular_file ? working_file_side(side) : side_without_node(side);
  co_return co_await report(side, nullptr, side_without_node(side), std::move(to), path, sink, filter_selection,
                            NodeChangeAction::Add);
}

asio::awaitable<StateResult<Node>> read_record(const ScanHandles& side, NodeId node) {
  co_return co_await read_node_in_state(side.state, *side.states, node);
}

}  // namespace

// Does the work of `add_modified` for an edit without a rename, with no await: it succeeds only
// when the node's block is at hand. The change is appended to `changes` rather than sent, and
// nothing is counted. False means that nothing was appended.
bool add_modified_at_hand(const ScanEntryContext& entry, const RepoPath& path, std::vector<NodeChange>& changes) {
  if (!is_chain_node(entry.node) || !entry.record) return false;
  State& state = *entry.handles.state;
  if (tracks_dirty(entry.track_dirty) && !set_node_dirty_flags_at_hand(state, entry.node, node_flags::DirtyModify, true)) {
    return false;
  }
  // The change carries the node's flags as they are now, marked, as the awaited report reads them.
  const NodeBlockRef block = node_block_at_hand(state, node_block_of(entry.node));
  if (!block) return false;
  const Node current = block->read_node(node_slot_of(entry.node));
  NodeChange change;
  change.action = NodeChangeAction::Keep;
  change.flags = derive_change_flags(current.flags, NodeChangeAction::Keep, kNoNode);
  change.from = node_side(entry);
  change.to = working_file_side(entry.handles);
  change.path = path;
  changes.push_back(std::move(change));
  return true;
}

// `case_change_path` matters for unchanged and modified entries alone, and `is_directory` for
// added ones and those no longer a file.
asio::awaitable<StateResult<void>> scan_add_entry(const ScanEntryContext& entry, const RepoPath& path,
                                                  const RepoPath* case_change_path, DiffSink& sink,
                                                  ScanCounters& counters, uint16_t filter_selection,
                                                  EntryOutcome outcome, bool is_directory) {
  switch (outcome) {
    case EntryOutcome::Unchanged:
      co_return co_await add_unchanged(entry, path, case_change_path, sink, counters, filter_selection);
    case EntryOutcome::Modified:
      co_return co_await add_modified(entry, path, case_change_path, sink, counters, filter_selection);
    case EntryOutcome::Added:
      co_return co_await add_added(entry, path, sink, counters, filter_selection, is_directory);
    case EntryOutcome::BecameFile:
      // The entry is known to be a regular file, so a directory node is marked as replaced while a
      // file node is not.
      co_return co_await add_kind_change(entry, path, sink, filter_selection, true, false);
    case EntryOutcome::NoLongerFile:
      co_return co_await add_kind_change(entry, path, sink, filter_selection, false, is_directory);
  }
  // Reached only by a value outside the enumerators handled above.
  co_return std::unexpected(state_error_from_message("scan add: unknown entry outcome"));
}

// Returns the node of the last component, creating those that are missing on the way down; an
// empty path gives the root. Nodes created before a failure stay in the state.
asio::awaitable<StateResult<NodeId>> ensure_directory_nodes(const ScanHandles& side1, std::string_view path) {
  NodeId current = kRootNode;
  size_t start = 0;
  while (start <= path.size()) {
    // Clamped because `find` returns `npos` for the last component, and `npos + 1` would wrap to 0
    // and start the walk over. For "a//b" the components are "a", an empty one that is skipped,
    // and "b".
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const uint64_t hash = hash_name_casefolded(component);
    auto found = co_await find_child_node(side1.state, *side1.states, hash, current);
    if (found) {
      current = *found;
      continue;
    }
    // With neither `File` nor `Link` set, the node counts as a directory. Its parent is the node
    // found or created in the previous round.
    auto created = co_await create_node(side1.state, *side1.states, node_template(node_flags::DirtyAdd, component),
                                        component, current);
    if (!created) {
      co_return std::unexpected(forward(std::move(created), "scan add: failed to create entry directory node").error());
    }
    current = *created;
  }
  co_return current;
}

// For an addition that has a node from before: no second node is created, and the file is reported
// and counted as added again. The mark is set without asking for `track_dirty`.
asio::awaitable<StateResult<void>> refresh_added_file(const ScanHandles& side1, const RepoPath& path,
                                                      DiffSink& sink, ScanCounters& counters,
                                                      const Node& record, NodeId node,
                                                      uint16_t filter_selection) {
  auto marked = co_await ensure_added_mark(side1, node, record.flags);
  if (!marked) co_return marked;
  // Read again because `record` may date from before the mark, and the change should carry the
  // flags as they now stand.
  VESK_CO_TRY(current, co_await read_record(side1, node));
  auto reported = co_await report(side1, nullptr, side_without_node(side1), record_side(side1, current, node), path,
                                  sink, filter_selection, NodeChangeAction::Add);
  if (!reported) co_return reported;
  counters.count_added();
  co_return StateResult<void>{};
}

// Reported as an addition under the new spelling, not as a move.
asio::awaitable<StateResult<void>> report_case_renamed_staged_addition(const ScanHandles& side1, const RepoPath& path,
                                                                       DiffSink& sink, ScanCounters& counters,
                                                                       NodeId node, uint16_t filter_selection) {
  // `Dirty` alone: the action bits of a staged node belong to its staged change, and `DirtyAdd` or
  // `DirtyMove` would touch them.
  auto marked = co_await set_node_dirty_flags(side1.state, *side1.states, node, node_flags::Dirty, true);
  if (!marked) co_return marked;
  auto reported = co_await report(side1, nullptr, side_without_node(side1), working_file_side(side1), path, sink,
                                  filter_selection, NodeChangeAction::Add);
  if (!reported) co_return reported;
  counters.count_added();
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> report_added_directory(const ScanHandles& side1, const RepoPath& path,
                                                          DiffSink& sink, ScanCounters& counters, NodeId node) {
  VESK_CO_TRY(record, co_await read_record(side1, node));
  auto marked = co_await ensure_added_mark(side1, node, record.flags);
  if (!marked) co_return marked;
  // The second read picks up the mark that may just have been set; the first only served to decide
  // on it.
  VESK_CO_TRY(current, co_await read_record(side1, node));
  auto sent = co_await send_one(side1, path, sink, side_without_node(side1), record_side(side1, current, node),
                                current.flags, NodeChangeAction::Add);
  if (!sent) co_return sent;
  counters.count_added();
  co_return StateResult<void>{};
}

// The node must still be in the state, since the `from` side takes its address and flags from the
// record. Nodes below it are not reported here.
asio::awaitable<StateResult<void>> report_deleted_node(const ScanHandles& side1, const RepoPath& path,
                                                       DiffSink& sink, NodeId node) {
  VESK_CO_TRY(record, co_await read_record(side1, node));
  co_return co_await send_one(side1, path, sink, record_side(side1, record, node), side_without_node(side1),
                              record.flags, NodeChangeAction::Delete);
}

// Reports the directories in the order they were noted, each without its contents, and counts none
// of them.
asio::awaitable<StateResult<void>> flush_pending_dirs(const ScanHandles& side1, DiffSink& sink,
                                                      std::vector<PendingDir>& pending, uint8_t track_dirty) {
  // The caller's list is emptied up front, so a directory isn't reported twice by a later flush.
  // After a failure the remaining ones are not put back.
  std::vector<PendingDir> entries = std::exchange(pending, {});
  for (const PendingDir& dir : entries) {
    if (tracks_dirty(track_dirty)) {
      // Marked first: `report_deleted_node` reads the record afresh, and the change then shows
      // `DirtyDelete`.
      auto marked = co_await set_node_dirty_flags(side1.state, *side1.states, dir.node, node_flags::DirtyDelete, true);
      if (!marked) co_return marked;
    }
    auto reported = co_await report_deleted_node(side1, dir.path, sink, dir.node);
    if (!reported) co_return reported;
  }
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
