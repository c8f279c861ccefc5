/*
 * Carries out what a directory pass decides about its children: it enters directories and links,
 * adds new entries, reports side 1 children that no entry matched, and gathers the results of the
 * nested scans. Entering a child builds a nested context that names its directory on both sides
 * and hands it on to be scanned. The scans run as tasks, except for the last subdirectory and the
 * clean ones, which this pass walks itself. All their changes and counts end up in
 * `state_.changes` and `state_.counters`. Tasks are joined after the steps that spawn them, or
 * their results would be missed.
 */
#include "revision/scan/directory_scan_pass.h"


#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/diff/diff_filter.h"
#include "revision/diff/subtree_reports.h"
#include "revision/path/node_name_join.h"
#include "revision/filter/filter.h"
#include "revision/scan/clean_walk.h"
#include "revision/scan/missing_subtree.h"
#include "revision/scan/mtime_records.h"
#include "revision/scan/scan_add.h"
#include "revision/scan/scan_node_ref.h"
#include "revision/scan/tree_preload.h"
#include "revision/scan/vanished_additions.h"
#include "revision/scan/working_file.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"
#include "revision/util/join_failure.h"
#include "revision/util/lower_case.h"
#include "revision/util/file_stamp.h"

namespace vesk::revision::directory_pass {

// Builds the child from a loaded block. If its stored name is the entry's and the parent is the
// same, the entry's path is reused; otherwise the path is made from the stored name, so `Readme`
// on a side keeps that spelling when the entry is `README`.
std::optional<ScanChild> paired_child_in_block(const NodeBlock& block, NodeId id, const RepoPath& parent_path,
                                               const RepoPath& entry_path, std::string_view entry_name,
                                               bool same_parent) {
  std::optional<ScanChild> child;
  auto read = block.with_read([&](const NodeBlockData& data) -> SizeResult<void> {
    VESK_TRY(name, child_name(data, id));
    const bool entry_named = same_parent && name == entry_name;
    child = ScanChild{data.node(node_slot_of(id)), id, entry_named ? entry_path : child_path(parent_path, name)};
    return {};
  });
  if (!read) {
    // An unreadable name costs this one child, not the scan: the caller gets an empty result
    // instead of an error.
    VESK_LOG_WARN(kDiffTarget, "Skipping node {} with invalid name: {}", id, error_set::traced_to_string(read.error()));
  }
  return child;
}

// Two levels of failure: an error means that the block could not be read, an empty value that the
// child's name is invalid. With `same_parent` false the second path goes unused, and the child's
// path comes from its stored name.
asio::awaitable<StateResult<std::optional<ScanChild>>> read_child(const ScanHandles& side, NodeId id,
                                                                  const RepoPath& parent_path) {
  VESK_CO_TRY(block, co_await read_node_name_entry(side.state, *side.states, node_block_of(id)));
  co_return paired_child_in_block(*block, id, parent_path, parent_path, {}, false);
}

// Empty now also stands for a child the filters exclude. Callers cannot tell this from an invalid
// name and are meant to skip both.
asio::awaitable<StateResult<std::optional<ScanChild>>> read_filtered_child(const ScanHandles& side, NodeId id,
                                                                           const RepoPath& parent_path,
                                                                           const RepositoryContext& filters,
                                                                           uint16_t filter_selection) {
  VESK_CO_TRY(child, co_await read_child(side, id, parent_path));
  if (child && excluded_by_filters(filters, child->path, is_directory_node(child->record), filter_selection)) {
    co_return std::optional<ScanChild>();
  }
  co_return child;
}

// The handles and the node come from the link's target, but the path remains that of the link in
// side 2.
asio::awaitable<StateResult<ScanSide>> DirectoryScan::side2_through_link(const ScanChild& child2) {
  const NodeRef ref2 = link_node_ref(child2.record);
  VESK_CO_TRY(linked2, co_await resolve_scan_node_ref(ref2, state_.side2.handles));
  co_return ScanSide{std::move(linked2), child2.path, NodeId(ref2.node)};
}

// Scans the link's target in place of the link. Unless side 2 has a link of its own to follow, it
// gets side 1's target too, so the working files below are compared with a single tree.
asio::awaitable<StateResult<void>> DirectoryScan::enter_link(const RepoPath& path, const ScanChild& child1,
                                                             const ScanChild& child2) {
  const NodeRef ref1 = link_node_ref(child1.record);
  VESK_CO_TRY(linked1, co_await resolve_scan_node_ref(ref1, state_.side1.handles));
  ScanContext nested = nested_context(path);
  // This has to copy `linked1`, because the next line moves it away.
  nested.side1 = ScanSide{linked1, child1.path, NodeId(ref1.node)};
  nested.side2 = ScanSide{std::move(linked1), child2.path, NodeId(ref1.node)};
  if (child2.is_link()) {
    auto followed = co_await side2_through_link(child2);
    VESK_CO_TRY(side2, std::move(followed));
    nested.side2 = std::move(side2);
  }
  nested.link_paths = empty_link_paths();
  note_subdirectory(std::move(nested));
  co_return StateResult<void>{};
}

// Prepares the scan of a directory that side 1 holds. While tracking, one that side 2 lacks is
// reported as added, and this takes precedence over a change of case. Otherwise a case change is
// reported as a move: `Docs` stored and `docs` on disk give a move from `Docs` to `docs`.
asio::awaitable<StateResult<void>> DirectoryScan::enter_directory(const RepoPath& path, const ScanChild& child1,
                                                                  const ScanChild& child2, bool case_change) {
  if (tracking() && is_unstaged_dirty_delete(child1.record.flags)) {
    VESK_CO_TRY_VOID(co_await take_back_delete_mark(child1.id));
  }
  if (tracking() && !child2.present()) {
    VESK_CO_TRY_VOID(co_await report_added_directory(state_.side1.handles, path, state_.changes,
                                                     state_.counters, child1.id));
  } else if (case_change) {
    NodeChangeState from = change_side_of(state_.side1.handles, child1);
    // If side 2 lacks the child, the move is compared with an empty side that still carries side
    // 2's repository and state.
    NodeChangeState to = child2.present() ? change_side_of(state_.side2.handles, child2)
                                          : empty_change_side(state_.side2.handles.repository,
                                                              state_.side2.handles.state);
    const std::optional<RepoPath> from_path = child1.path;
    VESK_CO_TRY_VOID(co_await report_subtree_changes(from_path, std::move(from), std::move(to), path,
                                                     state_.changes, context_.filter_selection,
                                                     NodeChangeAction::Move));
  }
  ScanContext nested = nested_context(path);
  nested.side1 = ScanSide{state_.side1.handles, child1.path, child1.id};
  nested.side2 = ScanSide{state_.side2.handles, child2.path, child2.present() ? child2.id : kNoNode};
  // Side 2 may hold a link where side 1 has a directory. The link's target then replaces the side
  // set above, and the link paths of the outer directory no longer apply.
  if (child2.is_link()) {
    auto followed = co_await side2_through_link(child2);
    VESK_CO_TRY(side2, std::move(followed));
    nested.side2 = std::move(side2);
    nested.link_paths = empty_link_paths();
  }
  note_subdirectory(std::move(nested));
  co_return StateResult<void>{};
}

// A directory that is back on disk loses its delete mark, but stays dirty if something below it
// is. Clearing all its marks in that case would leave a dirty child under a directory that looks
// clean.
asio::awaitable<StateResult<void>> DirectoryScan::take_back_delete_mark(NodeId directory) {
  const ScanHandles& handles = side1();
  VESK_CO_TRY(dirty_below, co_await find_dirty_child(handles.state, *handles.states, directory));
  if (dirty_below) {
    co_return co_await set_node_dirty_flags(handles.state, *handles.states, directory, node_flags::Dirty, true);
  }
  co_return co_await clear_node_dirty_flags(handles.state, *handles.states, directory);
}

// `seen` runs parallel to side 1's entries. This must come after the listing has been matched, or
// children that are present would be reported as missing.
asio::awaitable<StateResult<void>> DirectoryScan::report_unseen_children() {
  for (size_t i = 0; i < state_.side1.entries.size(); ++i) {
    if (state_.seen[i] != 0) continue;
    VESK_CO_TRY_VOID(co_await report_unseen_child(state_.side1.entries[i]));
  }
  co_return StateResult<void>{};
}

// Handles one child that has no entry on disk. Without tracking it is reported as deleted and no
// mark is set here. While tracking, an addition that side 2 lacks may simply be discarded, since
// no deletion has to be shown for it.
asio::awaitable<StateResult<void>> DirectoryScan::report_unseen_child(const NodeEntry& entry) {
  const ScanHandles& handles = state_.side1.handles;
  VESK_CO_TRY(read, co_await read_filtered_child(handles, entry.id, context_.side1.path, *side1().repository,
                                                 context_.filter_selection));
  if (!read) co_return StateResult<void>{};
  const ScanChild& child = *read;
  const std::optional<size_t> match2 = find_child_by_hash(state_.side2.entries, entry.name_hash);
  // A match by name hash is not enough: side 2's child must also be the base of this one.
  // Otherwise the child counts as an addition.
  const bool in_side2 = match2 && side2_is_base(child.record, child.id, state_.side2.entries[*match2].id);
  if (is_directory_node(child.record)) {
    if (tracking() && !in_side2) {
      VESK_CO_TRY(added,
                  co_await is_vanished_addition(handles, child.id, child.record, VanishedMarks::UnstagedNotInSide2));
      if (added) {
        state_.discard_nodes.push_back(child.id);
        co_return StateResult<void>{};
      }
    }
    std::vector<PendingDir> pending_dirs;
    const MissingSubtreeLists lists{pending_dirs, state_.discard_nodes};
    VESK_CO_TRY(reported, co_await report_missing_subtree(handles, child.record, child.id, child.path,
                                                          state_.changes, lists, context_.filter_selection,
                                                          context_.track_dirty));
    (void)reported;
    co_return StateResult<void>{};
  }
  if (tracking()) {
    // Three cases while tracking: an unstaged added file is discarded, a staged one is marked
    // `DirtyDelete` without a report, and a file side 2 holds is marked and then reported as
    // deleted.
    const bool added_file = (child.record.flags & node_flags::File) && !in_side2;
    if (added_file && (child.record.flags & node_flags::Staged) == 0) {
      state_.discard_nodes.push_back(child.id);
      co_return StateResult<void>{};
    }
    VESK_CO_TRY_VOID(co_await set_node_dirty_flags(handles.state, *handles.states, child.id,
                                                   node_flags::DirtyDelete, true));
    // A staged addition stays staged, now dirty: no revision holds a file to report deleted.
    if (added_file) co_return StateResult<void>{};
  }
  const std::optional<RepoPath> no_from_path;
  NodeChangeState from = change_side_of(handles, child);
  // The deleted side is empty but keeps side 1's repository and state, as there is no node to take
  // them from.
  NodeChangeState to = empty_change_side(handles.repository, handles.state);
  co_return co_await report_subtree_changes(no_from_path, std::move(from), std::move(to), child.path,
                                            state_.changes, context_.filter_selection, NodeChangeAction::Delete);
}

// The order of the tests matters. Files are added directly; a directory is first looked up among
// the link paths, which are left alone, and then among the linked entries. One found in neither is
// new. Both lists must be set, even if they are empty.
asio::awaitable<StateResult<void>> DirectoryScan::add_new_entry(const FileStatus& entry) {
  const RepoPath path = entry_path_of(entry.name);
  if (!is_directory_entry(entry)) co_return co_await scan_add_new(path, false);
  const std::string_view text = path.text();
  const auto& link_paths = *context_.link_paths;
  if (std::find(link_paths.begin(), link_paths.end(), text) != link_paths.end()) co_return StateResult<void>{};
  const auto& linked = *context_.linked_entries;
  const auto mount = std::find_if(linked.begin(), linked.end(),
                                  [&](const LinkedEntry& linked_entry) { return linked_entry.path == text; });
  if (mount != linked.end()) {
    ScanContext nested = nested_context(path);
    // Both sides are the mounted node, so below the mount the working files are compared with that
    // one tree. The outer lists are replaced by empty ones, since their paths are those of the
    // outer scan.
    nested.side1 = ScanSide{mount->handles, path, mount->node};
    nested.side2 = nested.side1;
    nested.linked_entries = std::make_shared<const std::vector<LinkedEntry>>();
    nested.link_paths = empty_link_paths();
    note_subdirectory(std::move(nested));
    co_return StateResult<void>{};
  }
  co_return co_await add_new_directory(entry, path);
}

// While tracking, the node is created first, because the report and the nested scan both refer to
// it. Without tracking both nested sides have no node, so that everything found below is new.
asio::awaitable<StateResult<void>> DirectoryScan::add_new_directory(const FileStatus& entry, const RepoPath& path) {
  ScanContext nested = nested_context(path);
  nested.side1 = ScanSide{side1(), empty_repo_path(), kNoNode};
  nested.side2 = ScanSide{context_.side2.handles, empty_repo_path(), kNoNode};
  if (tracking()) {
    VESK_CO_TRY(node, co_await create_directory_node(entry.name));
    VESK_CO_TRY_VOID(co_await report_added_directory(side1(), path, state_.changes, state_.counters, node));
    // The parent has to be dirty as well, so that a search for dirty nodes from above reaches the
    // new one.
    VESK_CO_TRY_VOID(co_await set_node_dirty_flags(side1().state, *side1().states, context_.side1.node,
                                                   node_flags::Dirty, false));
    nested.side1 = ScanSide{side1(), path, node};
  }
  note_subdirectory(std::move(nested));
  // While tracking, the directory has already been reported above; going on to `scan_add_new`
  // would report it a second time.
  if (tracking()) co_return StateResult<void>{};
  co_return co_await scan_add_new(path, true);
}

// The name is stored as spelled on disk while its hash ignores case, so `Docs` and `docs` lead to
// the same hash. The `DirtyAdd` flag marks the node as an addition that is not staged.
asio::awaitable<StateResult<NodeId>> DirectoryScan::create_directory_node(const std::string& name) {
  Node record;
  record.flags = node_flags::DirtyAdd;
  record.name_hash = hash_name_casefolded(name);
  auto created = co_await create_node(side1().state, *side1().states, record, name, context_.side1.node);
  co_return forward(std::move(created), "scan add: failed to add new directory node");
}

// Adds an entry that has no node on either side, which is why the record is empty and side 2's
// node is `kNoNode`.
asio::awaitable<StateResult<void>> DirectoryScan::scan_add_new(const RepoPath& path, bool is_directory) {
  const ScanEntryContext scan_entry{std::nullopt, context_.side1.node, side1(), kNoNode, context_.track_dirty};
  co_return co_await scan_add_entry(scan_entry, path, nullptr, state_.changes, state_.counters,
                                    context_.filter_selection, EntryOutcome::Added, is_directory);
}

// The walk may hand over parts it does not finish itself. Those become tasks whose results are
// missing from `walked`, so `join_tasks` has to run afterwards. The list is emptied as it is
// passed on, and a second call would walk nothing twice.
asio::awaitable<void> DirectoryScan::walk_clean_subdirectories() {
  std::function<void(ScanContext)> hand_over = [this](ScanContext rest) {
    state_.tasks.spawn(scan_working_tree(std::move(rest)));
  };
  auto walking = walk_clean_subtrees(std::exchange(clean_subdirectories_, {}), std::move(hand_over));
  ScanResult walked = co_await std::move(walking);
  absorb_child_sink(state_.changes, DiffSink::collecting(std::move(walked.changes)));
  state_.counters.add(walked.counters);
}

// Starts all subdirectories but the last, which `scan_last_subdirectory` runs itself. With five of
// them and listings of 3 and then 2, it starts 0 to 2, then 3, and leaves 4. Comparing `next + 1`
// with the size also copes with an empty list, where subtracting 1 from the size would wrap.
asio::awaitable<void> DirectoryScan::start_subdirectories() {
  size_t next = 0;
  while (next + 1 < subdirectories_.size()) {
    // The span points into `subdirectories_`, so nothing may be added to that vector while the
    // listing is awaited. It includes the last one, whose listing can thus be ready too.
    const std::span<ScanContext> rest(subdirectories_.data() + next, subdirectories_.size() - next);
    auto listing = list_subdirectories_ahead(rest);
    const size_t listed = co_await std::move(listing);
    // Nothing listed means no progress, and without this the loop would not end. The loop below
    // starts the remaining ones without a listing made ahead.
    if (listed == 0) break;
    const size_t end = std::min(next + listed, subdirectories_.size() - 1);
    for (; next < end; ++next) start_subdirectory(next);
  }
  for (; next + 1 < subdirectories_.size(); ++next) start_subdirectory(next);
}

// Scans the last subdirectory in this coroutine, so a directory with just one needs no task for
// it. It clears the list, so it must follow `start_subdirectories`: whatever had not been started
// would be lost.
asio::awaitable<StateResult<void>> DirectoryScan::scan_last_subdirectory() {
  if (subdirectories_.empty()) co_return StateResult<void>{};
  ScanContext nested = std::move(subdirectories_.back());
  subdirectories_.clear();
  VESK_CO_TRY(finished, co_await scan_working_tree(std::move(nested)));
  absorb_child_sink(state_.changes, DiffSink::collecting(std::move(finished.changes)));
  state_.counters.add(finished.counters);
  co_return StateResult<void>{};
}

// Waits until no task is left, or returns at the first failure with the others still in
// `state_.tasks`.
asio::awaitable<StateResult<void>> DirectoryScan::join_tasks() {
  while (auto outcome = co_await state_.tasks.join_next()) {
    VESK_CO_TRY_VOID(absorb_task(std::move(*outcome)));
  }
  co_return StateResult<void>{};
}

// Takes in the tasks that are already done without waiting, so their results need not pile up
// until the final join.
StateResult<void> DirectoryScan::join_finished_tasks() {
  while (auto outcome = state_.tasks.try_join_next()) {
    VESK_TRY_VOID(absorb_task(std::move(*outcome)));
  }
  return {};
}

// An outcome can fail twice over: the task itself may not have completed, which is wrapped as a
// task failure, or its scan may have returned an error, which is passed on as it is. Changes and
// counts are merged after both tests.
StateResult<void> DirectoryScan::absorb_task(ScanTasks::Outcome outcome) {
  if (!outcome) {
    return std::unexpected(
        error_set::trace_error_with_message<StateError>(join_failure_of(outcome.error()), "Task failure"));
  }
  if (!*outcome) return std::unexpected(std::move(*outcome).error());
  ScanResult& finished = **outcome;
  absorb_child_sink(state_.changes, DiffSink::collecting(std::move(finished.changes)));
  state_.counters.add(finished.counters);
  return {};
}

// Copies what a nested scan shares with this one. Neither side is set, so each caller must fill in
// `side1` and `side2` before handing the context on; callers that cross a link also replace the
// link paths copied here.
ScanContext DirectoryScan::nested_context(const RepoPath& path) const {
  ScanContext nested;
  nested.working_path = path;
  nested.linked_entries = context_.linked_entries;
  nested.link_paths = context_.link_paths;
  nested.filter_selection = context_.filter_selection;
  nested.track_dirty = context_.track_dirty;
  nested.ancestry = context_.ancestry;
  nested.listing_slots = context_.listing_slots;
  nested.directory_holds = context_.directory_holds;
  nested.parent_directory = state_.directory;
  return nested;
}

}  // namespace vesk::revision::directory_pass
