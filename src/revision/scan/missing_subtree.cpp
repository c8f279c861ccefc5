#include "revision/scan/missing_subtree.h"

#include "revision/filter/filter.h"
#include "revision/scan/vanished_additions.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

bool is_directory_record(const Node& record) {
  return (record.flags & (node_flags::File | node_flags::Link)) == 0;
}

// The walk's own filter test: nothing is reported to the caller for what it leaves out.
bool excluded_quietly(const RepositoryContext& repository, const RepoPath& path, bool is_directory,
                      uint16_t filter_selection) {
  const FilterPairRef& filters = repository.ignore_filter();
  return filters != nullptr && filter_pair_matches(*filters, path, is_directory, filter_selection);
}

// A staged addition: the staged mark holds a new node that no revision has.
bool is_staged_addition(NodeFlags flags) {
  return (flags & node_flags::Staged) != 0 && is_marked_addition(flags);
}

asio::awaitable<StateResult<bool>> report_missing_leaf(const ScanHandles& side1, const Node& record, NodeId node,
                                                       const RepoPath& path, DiffSink& sink,
                                                       std::vector<PendingDir>& pending_dirs,
                                                       uint8_t track_dirty) {
  if ((track_dirty & kTrackDirty) && is_staged_addition(record.flags)) {
    // It stays staged, now dirty; there is no deletion to report.
    VESK_CO_TRY_VOID(
        co_await set_node_dirty_flags(side1.state, *side1.states, node, node_flags::DirtyDelete, true));
    co_return false;
  }
  VESK_CO_TRY_VOID(co_await flush_pending_dirs(side1, sink, pending_dirs, track_dirty));
  if (track_dirty & kTrackDirty) {
    VESK_CO_TRY_VOID(
        co_await set_node_dirty_flags(side1.state, *side1.states, node, node_flags::DirtyDelete, true));
  }
  VESK_CO_TRY_VOID(co_await report_deleted_node(side1, path, sink, node));
  co_return true;
}

}  // namespace

asio::awaitable<StateResult<bool>> report_missing_subtree(const ScanHandles& side1, const Node& record,
                                                          NodeId node, const RepoPath& path, DiffSink& sink,
                                                          MissingSubtreeLists lists, uint16_t filter_selection,
                                                          uint8_t track_dirty) {
  std::vector<PendingDir>& pending_dirs = lists.pending_dirs;
  std::vector<NodeId>& discard_nodes = lists.discard_nodes;
  if (!is_directory_record(record)) {
    co_return co_await report_missing_leaf(side1, record, node, path, sink, pending_dirs, track_dirty);
  }
  pending_dirs.push_back(PendingDir{node, path});
  const size_t pushed_length = pending_dirs.size();

  VESK_CO_TRY(children, co_await StateNodeChildrenWithNameIterator::create(side1.state, side1.states, node));
  bool has_child = false;
  bool reported_below = false;
  for (;;) {
    VESK_CO_TRY(next, co_await children.next());
    if (!next) break;
    const Node child = next->node;
    const NodeId child_id = next->id;
    // What only the working tree added has gone with the directory: no revision holds a deletion of
    // it, and its mark goes with it.
    VESK_CO_TRY(added, co_await is_vanished_addition(side1, child_id, child, VanishedMarks::DirtyOnly));
    if (added) {
      if (track_dirty & kTrackDirty) discard_nodes.push_back(child_id);
      continue;
    }
    has_child = true;
    const RepoPath child_at = child_path(path, next->name);
    const bool child_is_directory = is_directory_record(child);
    if (!child_at.is_root() &&
        excluded_quietly(*side1.repository, child_at, child_is_directory, filter_selection)) {
      continue;
    }
    VESK_CO_TRY(reported, co_await report_missing_subtree(side1, child, child_id, child_at, sink, lists,
                                                          filter_selection, track_dirty));
    if (reported) reported_below = true;
  }

  if (reported_below) co_return true;
  if (has_child || excluded_quietly(*side1.repository, path, true, filter_selection)) {
    // Takes this directory out, with anything a nested call left behind it.
    if (pending_dirs.size() >= pushed_length) pending_dirs.resize(pushed_length - 1);
    co_return false;
  }
  VESK_CO_TRY_VOID(co_await flush_pending_dirs(side1, sink, pending_dirs, track_dirty));
  co_return true;
}

}  // namespace vesk::revision
