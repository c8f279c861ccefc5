/*
 * Turns staged merge conflicts into resolved ones by rewriting node flags in the target's
 * in-memory state. Resolving a directory first walks the tree below it, with two coroutines
 * calling each other once per level, and gathers the unresolved files; each of them then takes the
 * same marking step as a single file. That step reads the node, checks its flags and its
 * working-tree file, stores the new flags and then sends the event of the pending kind.
 */
#include "revision/merge/resolution_marking.h"

#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/conflict_marker_scan.h"
#include "revision/merge/merge_events.h"
#include "revision/merge/merge_paths.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

constexpr std::string_view kLinksNotSupported = "Conflict resolution inside linked repositories is not yet supported";

// Keeps the block beside a copy of the record, because the checks need only the copy while the
// later flag change needs the block itself.
struct ResolvedNodeRecord {
  NodeBlockRef block;
  Node record;
};

asio::awaitable<MergeResult<ResolvedNodeRecord>> read_held_node(StateRef state, StateRepository& states, NodeId node) {
  auto loading = co_await get_node_block(std::move(state), states, node_block_of(node));
  VESK_CO_TRY(block, forward<MergeError>(std::move(loading), "deserializing block"));
  const Node record = block->read_node(node_slot_of(node));
  co_return ResolvedNodeRecord{std::move(block), record};
}

// A conflict keeps StagedMergeConflict after it is resolved, so both flags matter: conflict alone
// counts, conflict together with resolved does not.
bool is_unresolved_conflict(NodeFlags flags) {
  return has_all(flags, node_flags::StagedMergeConflict) && !has_all(flags, node_flags::StagedMergeResolved);
}

asio::awaitable<MergeResult<std::vector<UnresolvedConflict>>> collect_below_directory(StateRef state,
                                                                                     StateRepositoryRef states,
                                                                                     NodeId node, RepoPath path) {
  auto creating = co_await StateNodeChildrenWithNameIterator::create(state, states, node);
  VESK_CO_TRY(children, forward<MergeError>(std::move(creating), "iterating block children"));
  std::vector<UnresolvedConflict> found;
  for (;;) {
    auto stepping = co_await children.next();
    VESK_CO_TRY(child, forward<MergeError>(std::move(stepping), "getting next child"));
    if (!child) break;
    RepoPath below = child_path(path, child->name);
    // The child may be a file, a directory or a link. The call decides by its flags and comes back
    // to this function for a directory, so a failure at any depth ends the whole walk and drops
    // what was found.
    auto collecting = co_await collect_unresolved_conflicts(state, states, child->id, std::move(below));
    VESK_CO_TRY(entries, std::move(collecting));
    for (UnresolvedConflict& entry : entries) found.push_back(std::move(entry));
  }
  co_return found;
}

asio::awaitable<MergeResult<bool>> working_file_holds_markers(const RepositoryContext& repository,
                                                              const RepoPath& path) {
  VESK_CO_TRY(root, merge_working_root(repository));
  std::filesystem::path file = join_repo_path(root, path);
  // The scan is an ordinary synchronous call, so it goes through run_blocking; the closure owns
  // the file path and borrows nothing from this frame.
  auto scanning = base::run_blocking([file = std::move(file)] { return working_file_has_conflict_markers(file); });
  const bool markers = co_await std::move(scanning);
  co_return markers;
}

// Writes the resolved flags into the node and restages it.
asio::awaitable<MergeResult<void>> store_resolved_flags(const ResolveTarget& target, const ResolvedNodeRecord& held,
                                                        NodeId node, NodeFlags flags) {
  change_node_block(*target.state, held.block, node_block_of(node), [&](NodeBlockData& data) {
    // The record is read again inside the change and only its flags are replaced, so its other
    // fields keep what the block holds now rather than what the earlier copy held.
    Node record = data.node(node_slot_of(node));
    record.flags = flags;
    data.set_node(node_slot_of(node), record);
  });
  auto marking = co_await set_node_staged_flags(target.state, *target.states, node, flags, false);
  co_return forward<MergeError>(std::move(marking), "marking node");
}

}  // namespace

asio::awaitable<MergeResult<std::vector<UnresolvedConflict>>> collect_unresolved_conflicts(
    StateRef state, StateRepositoryRef states, NodeId node, RepoPath path) {
  VESK_CO_TRY(held, co_await read_held_node(state, *states, node));
  const NodeFlags flags = held.record.flags;
  // One link anywhere below a directory fails the collection for the whole directory, not just for
  // that child.
  if (flags & node_flags::Link) co_return std::unexpected(internal_error_from_text<MergeError>(kLinksNotSupported));
  if (!(flags & node_flags::File)) {
    co_return co_await collect_below_directory(std::move(state), std::move(states), node, std::move(path));
  }
  std::vector<UnresolvedConflict> found;
  if (is_unresolved_conflict(flags)) found.push_back({std::move(path), node});
  co_return found;
}

// A node that is no staged merge, is no conflict, or whose file still holds markers is logged and
// left alone, and the call still succeeds. The result therefore does not tell a caller whether the
// node was marked.
asio::awaitable<MergeResult<void>> mark_path_resolved(const ResolveTarget& target, RepoPath path, NodeId node,
                                                      PendingMergeKind kind) {
  VESK_CO_TRY(held, co_await read_held_node(target.state, *target.states, node));
  const NodeFlags flags = held.record.flags;
  if (!has_all(flags, node_flags::StagedMerge)) {
    VESK_LOG_WARN(kBranchMergeTarget, "Ignoring invalid path, node is not a staged merge: {}", path.text());
    co_return MergeResult<void>{};
  }
  if (!has_all(flags, node_flags::StagedMergeConflict)) {
    VESK_LOG_WARN(kBranchMergeTarget, "Ignoring invalid path, node is not a staged merge conflict: {}", path.text());
    co_return MergeResult<void>{};
  }
  VESK_CO_TRY(markers, co_await working_file_holds_markers(*target.repository, path));
  if (markers) {
    VESK_LOG_WARN(kBranchMergeTarget, "Cannot resolve path with conflict markers still present: {}", path.text());
    co_return MergeResult<void>{};
  }
  // The flag is added to the others, so the node still reads as a staged merge conflict and a
  // second resolve of the same file passes the flag checks again.
  const NodeFlags resolved = NodeFlags(flags | node_flags::StagedMergeResolved);
  VESK_LOG_DEBUG(kBranchMergeTarget, "Resolved {}, node flags {}", path.text(), resolved);
  VESK_CO_TRY_VOID(co_await store_resolved_flags(target, held, node, resolved));
  const uint32_t event = merge_kind_events(kind).resolved;
  if (event == 0) co_return std::unexpected(internal_error_from_text<MergeError>("No merge is in progress"));
  send_merge_path_event(event, path.text());
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<void>> resolve_merge_path(const ResolveTarget& target, RepoPath path, NodeId node,
                                                      PendingMergeKind kind) {
  VESK_CO_TRY(held, co_await read_held_node(target.state, *target.states, node));
  const NodeFlags flags = held.record.flags;
  if (flags & node_flags::File) co_return co_await mark_path_resolved(target, std::move(path), node, kind);
  if (flags & node_flags::Link) co_return std::unexpected(internal_error_from_text<MergeError>(kLinksNotSupported));
  auto collecting = co_await collect_unresolved_conflicts(target.state, target.states, node, path);
  VESK_CO_TRY(entries, std::move(collecting));
  // The entries' nodes are the target state's own, whatever directory of it a link mounts.
  for (UnresolvedConflict& entry : entries) {
    // Collection is complete before the first node changes, so a link below the directory fails
    // the call with no file marked. A failure in this loop stops at its entry, with the earlier
    // entries already marked in memory.
    VESK_CO_TRY_VOID(co_await mark_path_resolved(target, std::move(entry.path), entry.node, kind));
  }
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
