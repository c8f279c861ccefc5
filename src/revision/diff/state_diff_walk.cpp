/*
 * Compares two nodes by merging their child lists, both sorted by name hash, and reports the
 * differences into a `DiffSink`. The two public functions check their sides and the filters, then
 * build a `PairWalk` for one pair of lists, directly or through `walk_state_diff`. A pair of
 * directories that may differ inside is walked in a task of its own with a child sink, which comes
 * back as the task's result and is absorbed by the parent. A parent joins its child walks after
 * its own merge, so a successful return means that the whole subtree below it is done.
 */
#include "revision/diff/state_diff_walk.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/diff_filter.h"
#include "revision/diff/subtree_reports.h"
#include "revision/path/node_name_join.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::StateError;
using Action = NodeChangeAction;

constexpr std::string_view kDiffTarget = "vesk_revision::state::diff";

// A node of one side with the reader of the state it lives in.
struct WalkSide {
  NodeChangeState node;
  StateRepositoryRef reader;
};

// The children of one side of a directory pair, sorted by name hash, with the repository, reader and
// state they live in (those of a linked repository when the listed node is a link).
struct ListedSide {
  // Node ids in `entries` have meaning only together with this state and reader, so the four
  // travel as one.
  RepositoryRef repository;
  StateRepositoryRef reader;
  StateRef state;
  std::vector<NodeEntry> entries;

  NodeChangeState side_of(NodeId id, const Node& record) const {
    return NodeChangeState{repository, state, record.address, id, record.flags};
  }
  NodeChangeState no_node() const { return empty_change_side(repository, state); }
};

// A child read with its path; none when its name cannot be read.
struct ChildRead {
  NodeId id = kNoNode;
  Node record;
  RepoPath path;
};

struct LinkedSide {
  RepositoryRef repository;
  StateRepositoryRef reader;
  StateRef state;
};

using ChildWalks = base::JoinSet<StateResult<DiffSink>>;

// For a link the node's address is read differently: its id names the linked repository and its
// address the state mounted there.
asio::awaitable<StateResult<LinkedSide>> open_linked_side(RepositoryRef repository, const Node& link) {
  RepositoryRef linked = co_await connect_repository_remote(std::move(repository), link.address.id);
  StateRepositoryRef reader = repository_states(linked);
  auto state = co_await deserialize_state(link.address.address, *reader);
  if (!state) co_return std::unexpected(forward(std::move(state), "Link error").error());
  co_return LinkedSide{std::move(linked), std::move(reader), std::move(*state)};
}

// The direct children of `node`, through any links to the state they mount.
asio::awaitable<StateResult<ListedSide>> list_side(RepositoryRef repository, StateRepositoryRef reader, StateRef state,
                                                   NodeId node, bool include_staged_deletes, uint32_t link_depth) {
  ListedSide listed{repository, reader, state, {}};
  // A side without a node lists as empty, which makes the merge report all children of the other
  // side as present there alone.
  if (node == kNoNode) co_return listed;
  VESK_CO_TRY(record, co_await read_node_in_state(state, *reader, node));
  if (record.flags & node_flags::File) co_return listed;
  if (record.flags & node_flags::Link) {
    // Bounds a chain of links that lead to links, which could otherwise run in a circle. The count
    // starts at 0, so kMaxLinkDepth links are followed and one more is an error. Each directory
    // pair counts afresh.
    if (link_depth >= kMaxLinkDepth) {
      co_return std::unexpected(error_set::make_traced(StateError(error_set::InvalidNodeHierarchy{node, node, node})));
    }
    VESK_CO_TRY(linked, co_await open_linked_side(std::move(repository), record));
    // The result describes the linked repository and state, not the ones passed in, since the
    // listed ids belong there.
    co_return co_await list_side(std::move(linked.repository), std::move(linked.reader), std::move(linked.state),
                                 record.child, include_staged_deletes, link_depth + 1);
  }
  VESK_CO_TRY(entries, co_await list_node_entries(state, *reader, node, include_staged_deletes, false));
  listed.entries = std::move(entries.entries);
  // The merge in `PairWalk::run` depends on this order.
  sort_entries_by_name_hash(listed.entries);
  co_return listed;
}

// A file side lists only itself, so that the pair rules compare the two nodes.
ListedSide list_file_pair_side(const WalkSide& side, const StateResult<Node>& record) {
  ListedSide listed{side.node.repository, side.reader, side.node.state, {}};
  if (is_chain_node(side.node.node)) {
    // If the record could not be read, the node is still listed, under hash 0. The merge reads it
    // again and returns the error if that fails as well.
    listed.entries.push_back(NodeEntry{record ? record->name_hash : 0, side.node.node});
  }
  return listed;
}

// Folds two levels of failure into one: a task that did not finish becomes a StateError, while an
// error the listing itself returned passes through unchanged.
asio::awaitable<StateResult<ListedSide>> join_listing(base::JoinHandle<StateResult<ListedSide>>& task) {
  auto outcome = co_await task.join();
  if (!outcome) {
    co_return std::unexpected(
        error_set::trace_error_with_message<StateError>(join_failure_of(outcome.error()), "Task failure"));
  }
  co_return std::move(*outcome);
}

// The child's record and its path below `parent`.
asio::awaitable<StateResult<std::optional<ChildRead>>> read_child(const ListedSide& side, NodeId id,
                                                                  const RepoPath& parent) {
  // The block supplies both the record and the name, so one read serves for both.
  VESK_CO_TRY(block, co_await read_node_name_entry(side.state, *side.reader, node_block_of(id)));
  const Node record = block->read_node(node_slot_of(id));
  auto path = child_path(parent, *block, id);
  if (!path) {
    VESK_LOG_WARN(kDiffTarget, "Skipping node {} with invalid name: {}", id, error_set::traced_to_string(path.error()));
    // An unusable name costs this one child, not the whole diff; a failed block read above does
    // end the walk.
    co_return std::optional<ChildRead>();
  }
  co_return std::optional<ChildRead>(ChildRead{id, record, std::move(*path)});
}

// As `read_child`; also none when the selected filters exclude the child.
asio::awaitable<StateResult<std::optional<ChildRead>>> filter_child(const ListedSide& side, NodeId id,
                                                                    const RepoPath& parent, uint16_t mask) {
  VESK_CO_TRY(child, co_await read_child(side, id, parent));
  if (child && excluded_by_filters(*side.repository, child->path, is_directory_node(child->record), mask)) {
    co_return std::optional<ChildRead>();
  }
  co_return child;
}

// Declared ahead because `PairWalk` starts it for subdirectories while its definition needs
// `PairWalk`.
asio::awaitable<StateResult<DiffSink>> diff_state_nodes_at_root(DiffSink sink, RepoPath from_dir, RepoPath to_dir,
                                                                WalkSide from, WalkSide to, uint16_t mask);

// One directory pair: its two child lists merged, and the child walks it started.
class PairWalk {
 public:
  // `readers_` is built from the members `from_` and `to_`, not from the parameters, which have
  // been moved from by then; this needs both to be declared before it.
  PairWalk(DiffSink& sink, ListedSide from, ListedSide to, RepoPath from_dir, RepoPath to_dir, uint16_t mask)
      : sink_(sink), from_(std::move(from)), to_(std::move(to)), from_dir_(std::move(from_dir)),
        to_dir_(std::move(to_dir)), mask_(mask), readers_{from_.reader, to_.reader} {}

  // Merges the two sorted lists. With from hashes [10, 30] and to hashes [10, 20, 40], 10 is
  // paired, 20 goes to `to_only`, 30 is reported as deleted, and 40 is left for the loop at the
  // end. Intended for one call per object, as it reorders `to_` and gathers the child walks.
  asio::awaitable<StateResult<void>> run() {
    size_t next_to = 0;
    auto& to_entries = to_.entries;
    for (const NodeEntry& entry : from_.entries) {
      VESK_CO_TRY(child, co_await filter_child(from_, entry.id, from_dir_, mask_));
      // A to entry of the same hash is not consumed here; it reaches `to_only` later, which
      // applies the filters itself.
      if (!child) continue;
      // Lower hashes have no partner left on the from side. This also picks up a namesake left
      // over after its twin was paired.
      while (next_to < to_entries.size() && to_entries[next_to].name_hash < entry.name_hash) {
        VESK_CO_TRY_VOID(co_await to_only(to_entries[next_to++].id));
      }
      bring_same_node_first(entry, next_to);
      if (next_to < to_entries.size() && to_entries[next_to].name_hash == entry.name_hash) {
        VESK_CO_TRY_VOID(co_await pair(*child, to_entries[next_to++].id));
      } else {
        VESK_CO_TRY_VOID(co_await emit(Action::Delete, from_.side_of(child->id, child->record), to_.no_node(),
                                       child->path, std::nullopt));
      }
    }
    while (next_to < to_entries.size()) {
      VESK_CO_TRY_VOID(co_await to_only(to_entries[next_to++].id));
    }
    // Joined after the merge, when no further child walk can be started.
    co_return co_await join_children();
  }

 private:
  // A state that derives from the other may hold two children of one name: one staged for
  // deletion and the node added in its place. The from side's child is paired with its own node,
  // the one of its id, and the other is reported on its own.
  void bring_same_node_first(const NodeEntry& entry, size_t next_to) {
    auto& to_entries = to_.entries;
    for (size_t at = next_to; at < to_entries.size() && to_entries[at].name_hash == entry.name_hash; ++at) {
      if (to_entries[at].id != entry.id) continue;
      // Moves the match to the front and shifts those before it by one. For to ids [8, 3] and from
      // id 3 the order becomes [3, 8]: 3 is paired, and 8 is left for `to_only`. Without an equal
      // id the order stays, and the first namesake is paired.
      std::rotate(to_entries.begin() + next_to, to_entries.begin() + at, to_entries.begin() + at + 1);
      return;
    }
  }

  // Both sides must come from `from_` and `to_`, because `readers_` belongs to those two states.
  asio::awaitable<StateResult<void>> emit(Action action, NodeChangeState from, NodeChangeState to,
                                          const RepoPath& path, const std::optional<RepoPath>& from_path) {
    co_return co_await report_subtree_changes(readers_, from_path, std::move(from), std::move(to), path, sink_, mask_,
                                              action);
  }

  // A child present only on the to side: staged as deleted, staged as moved, or added.
  asio::awaitable<StateResult<void>> to_only(NodeId id) {
    VESK_CO_TRY(child, co_await filter_child(to_, id, to_dir_, mask_));
    if (!child) co_return StateResult<void>{};
    const NodeFlags flags = child->record.flags;
    Action action = Action::Add;
    std::optional<RepoPath> from_path;
    // Deletion is tested first, so a node carrying both marks is reported as deleted, not moved.
    if (has_all(flags, node_flags::StagedDelete)) {
      action = Action::Delete;
    } else if (has_all(flags, node_flags::StagedMove)) {
      action = Action::Move;
      // The old path is looked up by the same node id in the from state. If that fails or gives
      // nothing, the change is still a move, just without a previous path.
      auto previous = co_await node_path_in_state(from_.state, *from_.reader, id);
      if (previous && !previous->empty()) from_path = repo_path_from_str(*previous);
    }
    co_return co_await emit(action, from_.no_node(), to_.side_of(id, child->record), child->path, from_path);
  }

  // Decides what to report for two nodes of equal name hash, and whether to look below them. The
  // from child has passed the filters already; the to node is read directly, with no filter test
  // of its own.
  asio::awaitable<StateResult<void>> pair(const ChildRead& a, NodeId b_id) {
    VESK_CO_TRY(block, co_await read_node_name_entry(to_.state, *to_.reader, node_block_of(b_id)));
    const Node b = block->read_node(node_slot_of(b_id));
    NodeChangeState a_side = from_.side_of(a.id, a.record);
    NodeChangeState b_side = to_.side_of(b_id, b);
    // Handled before the new path is built, so a deleted node is reported at its from path even if
    // its name on the to side is unusable.
    if (has_all(b.flags, node_flags::DirtyDelete) || has_all(b.flags, node_flags::StagedDelete)) {
      co_return co_await emit(Action::Delete, std::move(a_side), std::move(b_side), a.path, std::nullopt);
    }
    auto new_path = child_path(to_dir_, *block, b_id);
    if (!new_path) {
      VESK_LOG_WARN(kDiffTarget, "Skipping node {} with invalid name: {}", b_id,
                    error_set::traced_to_string(new_path.error()));
      co_return StateResult<void>{};
    }
    // Only the last names are compared. Below a directory renamed from a to b, a/x and b/x count
    // as the same name, so the directory is the one move and its children are not each reported as
    // moved.
    const bool name_changed = file_name_of_path(*new_path) != file_name_of_path(a.path);
    const Action action = name_changed ? Action::Move : Action::Keep;
    std::optional<RepoPath> from_path;
    if (name_changed) from_path = a.path;
    const bool same_address = a.record.address == b.address;
    const bool same_mode = a.record.mode == b.mode;
    // Marks on the to node count as a change even where address and mode are equal on both sides.
    const bool marked = (b.flags & node_flags::Staged) || has_all(b.flags, node_flags::StagedMerge) ||
                        (b.flags & node_flags::Dirty);
    const bool a_file = a.record.flags & node_flags::File;
    const bool b_file = b.flags & node_flags::File;

    if (a_file && b_file) {
      // An edited file of unchanged name goes out as Keep, with the two sides showing the
      // difference; a pair alike in name, address and mode and without marks reports nothing.
      if (!(same_address && same_mode) || marked || name_changed) {
        co_return co_await emit(action, std::move(a_side), std::move(b_side), *new_path, from_path);
      }
      co_return StateResult<void>{};
    }
    if (a_file != b_file) {
      // A file replaced by a directory or link, or the reverse, is two changes, the deletion
      // first. The sides are copied here because the second report still needs them.
      VESK_CO_TRY_VOID(co_await emit(Action::Delete, a_side, b_side, a.path, std::nullopt));
      co_return co_await emit(Action::Add, std::move(a_side), std::move(b_side), *new_path, std::nullopt);
    }
    // From here on neither node is a file. A new name or mode belongs to the node itself and is
    // reported apart from whatever changed below it.
    const bool node_reported = name_changed || !same_mode;
    if (node_reported) {
      VESK_CO_TRY_VOID(co_await emit(action, a_side, b_side, *new_path, from_path));
    }
    // Equal addresses without marks are taken as equal subtrees, which are not descended into.
    if (same_address && !marked) co_return StateResult<void>{};
    if (b.flags & node_flags::Link) {
      VESK_CO_TRY(linked, co_await open_linked_side(to_.repository, b));
      VESK_CO_TRY(has_staged_child, co_await find_staged_child(linked.state, *linked.reader, b.child));
      // A staged link with nothing staged beneath it is one change, the link itself, so the linked
      // tree is not walked. Any other link that gets this far is descended into like a directory.
      if ((b.flags & node_flags::Staged) && !has_staged_child) {
        VESK_LOG_DEBUG(kDiffTarget, "Diff node {} has no linked changes", new_path->text());
        // A renamed or re-moded link was reported above already.
        if (node_reported) co_return StateResult<void>{};
        // The action is Keep at this point, since a changed name would have set `node_reported`.
        co_return co_await emit(action, std::move(a_side), std::move(b_side), *new_path, from_path);
      }
      VESK_LOG_DEBUG(kDiffTarget, "Diff node {} has linked changes, recurse diff", new_path->text());
    }
    // The merge goes on while the child walk runs, so the task gets its own sides, paths and sink.
    // If the node is a link, the child walk's listing opens it.
    children_.spawn(diff_state_nodes_at_root(sink_.for_child(), a.path, std::move(*new_path),
                                             WalkSide{std::move(a_side), from_.reader},
                                             WalkSide{std::move(b_side), to_.reader}, mask_));
    co_return StateResult<void>{};
  }

  // Takes child walks in the order they finish, so the order of their changes is not fixed. The
  // first failure is returned at once, without joining the rest.
  asio::awaitable<StateResult<void>> join_children() {
    while (auto outcome = co_await children_.join_next()) {
      if (!*outcome) {
        co_return std::unexpected(
            error_set::trace_error_with_message<StateError>(join_failure_of(outcome->error()), "Task failure"));
      }
      if (!**outcome) co_return std::unexpected(std::move(**outcome).error());
      // The three dereferences pass the optional, the join result and the walk's own result to
      // reach the child's sink.
      absorb_child_sink(sink_, std::move(***outcome));
    }
    co_return StateResult<void>{};
  }

  // A reference: the caller's sink has to outlive the walk.
  DiffSink& sink_;
  ListedSide from_;
  ListedSide to_;
  RepoPath from_dir_;
  RepoPath to_dir_;
  uint16_t mask_;
  ChangeSideReaders readers_;
  ChildWalks children_;
};

asio::awaitable<StateResult<void>> walk_state_diff(DiffSink& sink, RepoPath from_dir, RepoPath to_dir, WalkSide from,
                                                   WalkSide to, uint16_t mask) {
  // A failed read is not an error yet, it merely counts as not being a file. Unless the other node
  // is a file, `list_side` reads the record again and returns the error, or gives an empty list
  // for kNoNode.
  auto from_record = co_await read_node_in_state(from.node.state, *from.reader, from.node.node);
  auto to_record = co_await read_node_in_state(to.node.state, *to.reader, to.node.node);
  const bool from_file = from_record && (from_record->flags & node_flags::File);
  const bool to_file = to_record && (to_record->flags & node_flags::File);
  if (from_file || to_file) {
    // The pair is compared as the children of the two parent directories.
    parent_view(from_dir);
    parent_view(to_dir);
    // `child_path` adds the name again, hence the parents: for dir/a.txt the walk runs in dir and
    // reports dir/a.txt, not dir/a.txt/a.txt. As one node is a file, `pair` cannot descend from
    // here, so the recursion ends.
    PairWalk walk(sink, list_file_pair_side(from, from_record), list_file_pair_side(to, to_record),
                  std::move(from_dir), std::move(to_dir), mask);
    co_return co_await walk.run();
  }
  auto from_task = base::spawn(list_side(from.node.repository, from.reader, from.node.state, from.node.node, false, 0));
  // Staged deletions are listed on the to side, where `to_only` and `pair` turn them into Delete
  // changes, and not on the from side.
  auto to_task = base::spawn(list_side(to.node.repository, to.reader, to.node.state, to.node.node, true, 0));
  auto from_listed = co_await join_listing(from_task);
  // Both tasks are joined before either result is examined, so neither is left running; if both
  // fail, the from side's error is returned.
  auto to_listed = co_await join_listing(to_task);
  if (!from_listed) co_return std::unexpected(std::move(from_listed.error()));
  if (!to_listed) co_return std::unexpected(std::move(to_listed.error()));
  PairWalk walk(sink, std::move(*from_listed), std::move(*to_listed), std::move(from_dir), std::move(to_dir), mask);
  co_return co_await walk.run();
}

// Owns its sink, so a child walk does not depend on the parent's object, and hands it back as the
// result. On an error the sink is dropped instead.
asio::awaitable<StateResult<DiffSink>> diff_state_nodes_at_root(DiffSink sink, RepoPath from_dir, RepoPath to_dir,
                                                                WalkSide from, WalkSide to, uint16_t mask) {
  VESK_CO_TRY_VOID(co_await walk_state_diff(sink, std::move(from_dir), std::move(to_dir), std::move(from),
                                            std::move(to), mask));
  co_return std::move(sink);
}

}  // namespace

asio::awaitable<StateResult<void>> diff_state_namesakes(NodeChangeState from, std::vector<NodeChangeState> to,
                                                        RepoPath path, DiffSink& sink, uint16_t filter_selection) {
  if (from.repository == nullptr || from.state == nullptr || to.empty()) {
    co_return std::unexpected(state_error_from_message("Change side without repository or state"));
  }
  // One path stands for all the namesakes, so one test covers them; the walk still tests each
  // child it reads.
  if (excluded_by_filters(*to.front().repository, path, true, filter_selection)) co_return StateResult<void>{};
  ChangeSideReaders readers = change_side_readers(from, to.front());
  const WalkSide from_side{from, readers.from};
  auto from_record = co_await read_node_in_state(from.state, *readers.from, from.node);
  ListedSide from_list = list_file_pair_side(from_side, from_record);
  // The first namesake supplies repository, state and reader for the whole list, so all of `to`
  // must come from the same state.
  ListedSide to_list{to.front().repository, readers.to, to.front().state, {}};
  for (const NodeChangeState& side : to) {
    VESK_CO_TRY(record, co_await read_node_in_state(side.state, *readers.to, side.node));
    // Not sorted, as the merge needs equal hashes side by side and namesakes all have the same
    // one. With no from node, each of them goes to `to_only`.
    to_list.entries.push_back(NodeEntry{record.name_hash, side.node});
  }
  RepoPath directory = path;
  parent_view(directory);
  PairWalk walk(sink, std::move(from_list), std::move(to_list), directory, directory, filter_selection);
  co_return co_await walk.run();
}

asio::awaitable<StateResult<void>> diff_state_nodes(NodeChangeState from, NodeChangeState to, RepoPath path,
                                                    DiffSink& sink, uint16_t filter_selection) {
  if (from.repository == nullptr || to.repository == nullptr || from.state == nullptr || to.state == nullptr) {
    co_return std::unexpected(state_error_from_message("Change side without repository or state"));
  }
  // Tests the start path itself, as a directory and against the to side's repository; nodes below
  // it are tested when the merge reads them.
  if (excluded_by_filters(*to.repository, path, true, filter_selection)) {
    VESK_LOG_DEBUG(kDiffTarget, "Excluded by filter: {}", path.text());
    co_return StateResult<void>{};
  }
  // Has to come before the moves below, which empty `from` and `to`.
  ChangeSideReaders readers = change_side_readers(from, to);
  WalkSide from_side{std::move(from), std::move(readers.from)};
  WalkSide to_side{std::move(to), std::move(readers.to)};
  co_return co_await walk_state_diff(sink, path, path, std::move(from_side), std::move(to_side), filter_selection);
}

}  // namespace vesk::revision
