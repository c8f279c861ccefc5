/*
 * Reports a subtree by recursion: `report_node` sends the change of one node, then an addition or
 * a deletion lists the children, and each child comes back to `report_node`. The public entries
 * check the sides, settle the readers and start that recursion. Sink, filter mask and previous
 * path pass unchanged through all levels, and each step is awaited before the next, which gives
 * the pre-order. `emit_node_deleted` stays outside the recursion and sends a single change.
 */
#include "revision/diff/subtree_reports.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/diff/diff_filter.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"

namespace vesk::revision {
namespace {

// Declared ahead because the listing of children calls back into it. The references and the
// `from_path` pointer refer to frames further up, which stay alive because each call is awaited in
// place.
asio::awaitable<StateResult<void>> report_node(const ChangeSideReaders& readers,
                                               const std::optional<RepoPath>* from_path, NodeChangeState from,
                                               NodeChangeState to, const RepoPath& path, DiffSink& sink,
                                               uint16_t mask, NodeChangeAction action);

// The record of a side's node; none when the side has no node.
asio::awaitable<StateResult<std::optional<Node>>> read_side(StateRepository& reader, const NodeChangeState& side) {
  // Only `kNoNode` counts as no node. The root is read like any other node, which lets the listing
  // below it start although `report_node` reads no record for it.
  if (side.node == kNoNode) co_return std::optional<Node>();
  VESK_CO_TRY(record, co_await read_node_in_state(side.state, reader, side.node));
  co_return std::optional<Node>(record);
}

// Reports each child of `parent` (a node of `side`) that the filters let through: `make_sides`
// turns the child's side into the (from, to) pair of its report. Every child carries the previous
// path of the subtree's own report.
template <class MakeSides>
asio::awaitable<StateResult<void>> report_each_child(const ChangeSideReaders& child_readers,
                                                     const std::optional<RepoPath>* from_path,
                                                     const StateRepositoryRef& reader, const NodeChangeState& side,
                                                     const RepoPath& path, DiffSink& sink, uint16_t mask,
                                                     NodeChangeAction action, MakeSides make_sides) {
  VESK_CO_TRY(children, co_await StateNodeChildrenWithNameIterator::create(side.state, reader, side.node));
  for (;;) {
    VESK_CO_TRY(child, co_await children.next());
    if (!child) co_return StateResult<void>{};
    RepoPath child_at = child_path(path, child->name);
    // The filters come from the repository of the listed side, so a deletion is judged by the from
    // side's filters as long as that side has a node.
    if (excluded_by_filters(*side.repository, child_at, is_directory_node(child->node), mask)) continue;
    // A node that only the working tree added has no deletion to report: no revision holds it.
    if (action == NodeChangeAction::Delete && is_unstaged_addition(child->node.flags)) continue;
    // The child shares its parent's repository and state; only address, id and flags are its own.
    NodeChangeState child_side{side.repository, side.state, child->node.address, child->id, child->node.flags};
    // An addition yields (absent, child) and a deletion (child, absent), which is all that differs
    // between the two listings.
    auto [from, to] = make_sides(std::move(child_side));
    // Awaited before the next child is fetched, so a directory a holding b (with c inside) and d
    // is reported as a, a/b, a/b/c, a/d. It also keeps `child_at` alive while the levels below
    // refer to it.
    VESK_CO_TRY_VOID(
        co_await report_node(child_readers, from_path, std::move(from), std::move(to), child_at, sink, mask, action));
  }
}

asio::awaitable<StateResult<void>> report_added_children(const ChangeSideReaders& readers,
                                                         const std::optional<RepoPath>* from_path, NodeChangeState from,
                                                         NodeChangeState to, const RepoPath& path,
                                                         DiffSink& sink, uint16_t mask) {
  VESK_CO_TRY(record, co_await read_side(*readers.to, to));
  if (record && !is_directory_node(*record)) co_return StateResult<void>{};
  // The side without a node still carries the from side's repository and state, and each child's
  // report gets its own copy of it.
  const NodeChangeState absent = empty_change_side(from.repository, from.state);
  co_return co_await report_each_child(readers, from_path, readers.to, to, path, sink, mask, NodeChangeAction::Add,
                                       [&](NodeChangeState child) { return std::pair(absent, std::move(child)); });
}

// The listed side is the from side, or the to side when the from side has no node.
asio::awaitable<StateResult<void>> report_deleted_children(const ChangeSideReaders& readers,
                                                           const std::optional<RepoPath>* from_path,
                                                           NodeChangeState from,
                                                           NodeChangeState to, const RepoPath& path,
                                                           DiffSink& sink, uint16_t mask) {
  const bool from_listed = from.node != kNoNode;
  const NodeChangeState& parent = from_listed ? from : to;
  // The reader has to belong to the same side as the listed parent, since it is used with that
  // side's state.
  const StateRepositoryRef& reader = from_listed ? readers.from : readers.to;
  VESK_CO_TRY(record, co_await read_side(*reader, parent));
  // A deletion with nodes on both sides skips the file test in `report_node`, so this is where a
  // from side that is no directory stops.
  if (!record || !is_directory_node(*record)) co_return StateResult<void>{};
  const NodeChangeState absent = empty_change_side(to.repository, to.state);
  // The children go out as from sides even when they were listed on the to side, and `report_node`
  // reads from sides through `readers.from`. That slot therefore takes the reader of the listed
  // side; otherwise such children would be looked up in the wrong repository.
  const ChangeSideReaders child_readers{reader, readers.to};
  co_return co_await report_each_child(child_readers, from_path, reader, parent, path, sink, mask, NodeChangeAction::Delete,
                                       [&](NodeChangeState child) { return std::pair(std::move(child), absent); });
}

asio::awaitable<StateResult<void>> report_node(const ChangeSideReaders& readers,
                                               const std::optional<RepoPath>* from_path, NodeChangeState from,
                                               NodeChangeState to, const RepoPath& path, DiffSink& sink,
                                               uint16_t mask, NodeChangeAction action) {
  std::optional<Node> record;
  // When both sides are the root, no record is read and nothing is sent, and control goes straight
  // on to the listing of its children.
  if (from.node != kRootNode || to.node != kRootNode) {
    if (is_chain_node(to.node)) {
      VESK_CO_TRY(read, co_await read_node_in_state(to.state, *readers.to, to.node));
      record = read;
    } else if (is_chain_node(from.node)) {
      VESK_CO_TRY(read, co_await read_node_in_state(from.state, *readers.from, from.node));
      record = read;
    }
    NodeChange change;
    change.action = action;
    // The flags come from the record just read, not from those stored in the sides; without a
    // record they start from `NoFlags`.
    change.flags = derive_change_flags(record ? record->flags : node_flags::NoFlags, action, to.node);
    // Copied, not moved: both sides are needed again for the listing below.
    change.from = from;
    change.to = to;
    change.path = path;
    if (from_path != nullptr) change.from_path = *from_path;
    VESK_CO_TRY_VOID(co_await send_node_change(sink, std::move(change)));
  }
  // The record read is the to side's whenever it names a node; a deletion lists the from side's
  // children, which a file put in a directory's place does not stand for.
  const bool lists_record = action != NodeChangeAction::Delete || !is_chain_node(from.node) ||
                            !is_chain_node(to.node);
  // Example: a file took the place of directory d, and the deletion names both nodes. The record
  // is the file's, but `lists_record` is false, so the test is passed over and the children of the
  // old directory are still reported.
  if (lists_record && record && (record->flags & node_flags::File)) co_return StateResult<void>{};
  if (action == NodeChangeAction::Add) {
    co_return co_await report_added_children(readers, from_path, std::move(from), std::move(to), path, sink, mask);
  }
  if (action == NodeChangeAction::Delete) {
    co_return co_await report_deleted_children(readers, from_path, std::move(from), std::move(to), path, sink, mask);
  }
  // Any other action, such as a move, is told by the one change sent above; its children get none
  // of their own.
  co_return StateResult<void>{};
}

// Both sides need a repository and a state even when one has no node, because the absent side of
// each child's change is built from them. Must run before the readers are made.
StateResult<void> check_sides(const NodeChangeState& from, const NodeChangeState& to) {
  if (from.repository == nullptr || to.repository == nullptr || from.state == nullptr || to.state == nullptr) {
    return std::unexpected(state_error_from_message("Change side without repository or state"));
  }
  return {};
}

}  // namespace

ChangeSideReaders change_side_readers(const NodeChangeState& from, const NodeChangeState& to) {
  StateRepositoryRef from_reader = repository_states(from.repository);
  if (from.repository == to.repository) return ChangeSideReaders{from_reader, from_reader};
  return ChangeSideReaders{std::move(from_reader), repository_states(to.repository)};
}

// `from_path` and `path` are taken by value and, like `readers`, live in this frame, because the
// whole recursion points into them.
asio::awaitable<StateResult<void>> report_subtree_changes(std::optional<RepoPath> from_path,
                                                          NodeChangeState from, NodeChangeState to,
                                                          RepoPath path, DiffSink& sink,
                                                          uint16_t filter_selection, NodeChangeAction action) {
  VESK_CO_TRY_VOID(check_sides(from, to));
  const ChangeSideReaders readers = change_side_readers(from, to);
  co_return co_await report_node(readers, &from_path, std::move(from), std::move(to), path, sink, filter_selection,
                                 action);
}

// The caller keeps `readers` alive until the report has finished, and each reader must belong to
// the repository of its side.
asio::awaitable<StateResult<void>> report_subtree_changes(const ChangeSideReaders& readers,
                                                          std::optional<RepoPath> from_path,
                                                          NodeChangeState from, NodeChangeState to,
                                                          RepoPath path, DiffSink& sink,
                                                          uint16_t filter_selection, NodeChangeAction action) {
  VESK_CO_TRY_VOID(check_sides(from, to));
  co_return co_await report_node(readers, &from_path, std::move(from), std::move(to), path, sink, filter_selection,
                                 action);
}

asio::awaitable<StateResult<void>> emit_node_deleted(DiffSink& sink, RepositoryRef repository, StateRef state,
                                                     NodeId node, RepoPath path) {
  if (repository == nullptr || state == nullptr) {
    co_return std::unexpected(state_error_from_message("Change side without repository or state"));
  }
  StateRepositoryRef reader = repository_states(repository);
  // Reads the node without consulting the filters, and has no special case for the root.
  VESK_CO_TRY(record, co_await read_node_in_state(state, *reader, node));
  NodeChange change;
  change.action = NodeChangeAction::Delete;
  change.flags = derive_change_flags(record.flags, NodeChangeAction::Delete, kNoNode);
  // Takes copies of repository and state; the next statement moves the originals away, so the
  // order matters.
  change.from = NodeChangeState{repository, state, record.address, node, record.flags};
  change.to = empty_change_side(std::move(repository), std::move(state));
  change.path = std::move(path);
  co_return co_await send_node_change(sink, std::move(change));
}

}  // namespace vesk::revision
