/*
 * Moves a node inside one state by editing tree links instead of staging a deletion and an
 * addition. The children of a directory form a chain: the parent's `child` names the first, and
 * each `sibling` names the next. relink_staged_move finds both ends, takes the node out of the old
 * chain, puts it at the head of the new one, renames it if needed, writes its record and then
 * marks it. The helpers write the records of the neighbours, while the moved node's own record
 * stays a local copy until the end.
 */
#include "revision/realize/staged_move_relink.h"

#include <utility>

#include <fmt/format.h>

#include "error_set/messages/context.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr NodeFlags kStagedMergeMove = 0x510;

struct Staged {
  StateRef state;
  StateRepositoryRef states;
};

// A node number splits into a block, loaded here, and a slot within that block, which the callers
// work out themselves.
asio::awaitable<RealizeResult<NodeBlockRef>> block_of(const Staged& staged, NodeId node) {
  auto loaded = co_await get_node_block(staged.state, *staged.states, node_block_of(node));
  co_return forward<RealizeError>(std::move(loaded), msg::kFailedDeserializingStateNodeBlock);
}

// Gives a copy. Changes to it reach the state only through write_record.
asio::awaitable<RealizeResult<Node>> record_of(const Staged& staged, NodeId node) {
  VESK_CO_TRY(block, co_await block_of(staged, node));
  co_return block->read_node(node_slot_of(node));
}

// Replaces the whole record, so nothing else may change the same node between reading the copy and
// this call, or that change is lost.
asio::awaitable<RealizeResult<void>> write_record(const Staged& staged, NodeId node, Node record) {
  VESK_CO_TRY(block, co_await block_of(staged, node));
  change_node_block(*staged.state, block, node_block_of(node),
                    [&](NodeBlockData& data) { data.set_node(node_slot_of(node), record); });
  co_return RealizeResult<void>{};
}

// Takes `node` (whose record is `moved`) out of the child chain of its parent.
asio::awaitable<RealizeResult<void>> unlink_from_parent(const Staged& staged, NodeId node, const Node& moved) {
  const NodeId parent = moved.parent;
  VESK_CO_TRY(parent_record, co_await record_of(staged, parent));
  // With children 5, 8, 9 in chain order, taking out 5 sets the parent's `child` to 8, and taking
  // out 8 sets the `sibling` of 5 to 9. `moved` must still hold its old sibling, the only link to
  // the rest of the chain.
  if (parent_record.child == node) {
    parent_record.child = moved.sibling;
    co_return co_await write_record(staged, parent, parent_record);
  }
  NodeId current = parent_record.child;
  // Either value ends a chain, so a parent without children skips the loop.
  while (current != kRootNode && current != kNoNode) {
    VESK_CO_TRY(record, co_await record_of(staged, current));
    // Each node on the chain must name this parent. One that does not shows that the walk has
    // strayed into another directory, and stopping here keeps foreign links unchanged.
    if (record.parent != parent) {
      auto invalid = error_set::make_traced(RealizeError(error_set::InvalidNodeHierarchy{}));
      invalid.trace.push(error_set::TraceFrame::at(std::source_location::current(),
                                                   error_set::SharedText::copy(msg::kInvalidNodeHierarchyInRevisionState)));
      co_return std::unexpected(std::move(invalid));
    }
    if (record.sibling == node) {
      record.sibling = moved.sibling;
      co_return co_await write_record(staged, current, record);
    }
    current = record.sibling;
  }
  // The end of the chain was reached without meeting `node`: nothing is written, and the move goes
  // on.
  co_return RealizeResult<void>{};
}

// Makes `node` the first child of `parent`; returns the child it displaced.
asio::awaitable<RealizeResult<NodeId>> attach_first(const Staged& staged, NodeId parent, NodeId node) {
  VESK_CO_TRY(block, co_await block_of(staged, parent));
  NodeId previous = kRootNode;
  // The parent's record is read inside the change, not taken from an earlier copy, because
  // unlinking may just have altered it, as when a node moves into the directory before it in the
  // chain. If the first child was 3 and 7 is attached, `child` becomes 7 and 3 is returned. The
  // caller must store 3 as the sibling of 7, or the older children drop out of the chain.
  change_node_block(*staged.state, block, node_block_of(parent), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(parent));
    previous = record.child;
    record.child = node;
    data.set_node(node_slot_of(parent), record);
  });
  co_return previous;
}

// Stores the name text in the node's block but updates hash, offset and length only in the
// caller's `record`, so write_record must follow.
asio::awaitable<RealizeResult<void>> rename_node(const Staged& staged, NodeId node, Node& record,
                                                 std::string_view name) {
  auto loaded = co_await read_node_name_entry(staged.state, *staged.states, node_block_of(node));
  VESK_CO_TRY(block, forward<RealizeError>(std::move(loaded), msg::kFailedDeserializingStateNodeBlock));
  record.name_hash = hash_name_casefolded(name);
  auto stored = block->with_write([&](NodeBlockData& data) {
    return data.store_node_name(node_slot_of(node), name, record.name_offset, record.name_length);
  });
  VESK_CO_TRY(range, forward<RealizeError>(std::move(stored), msg::kFailedToStoreNodeName));
  // The place of the name is taken from the result, as it need not be the old one passed in.
  record.name_offset = range.first;
  record.name_length = range.second;
  co_return RealizeResult<void>{};
}

// The moved node and the new parent, both in the one state that holds them: the staged state or,
// through the link map, a linked repository's shared state. A move whose two ends lie in different
// repositories cannot be a re-link and is refused.
struct MoveEnds {
  Staged staged;
  NodeId node = kNoNode;
  NodeId parent = kNoNode;
};

error_set::Traced<RealizeError> moved_across_repositories(const RepoPath& from_path, const RepoPath& path) {
  return error_set::add_context(
      error_set::internal_from_owned_text<RealizeError>(fmt::format(
          "Cannot stage the move of {} to {}: the two paths lie in different repositories", from_path.text(),
          path.text())),
      msg::kFailedToStageChange);
}

// A side without a repository cannot be shown to differ and passes. The later comparison of states
// in move_ends still covers such a move.
bool sides_in_one_repository(const NodeChangeState& a, const NodeChangeState& b) {
  return a.repository == nullptr || b.repository == nullptr ||
         a.repository->repository_id() == b.repository->repository_id();
}

asio::awaitable<RealizeResult<MoveEnds>> move_ends(const RepositoryRef& repository, const StateRef& staged_state,
                                                  const RepoPath& from_path, const RepoPath& path,
                                                  const LinkParentMapRef& links) {
  // A link node being moved is not entered, so the link itself moves. The new parent below is
  // entered, so a move into a link lands in the directory it mounts.
  VESK_CO_TRY(moved, co_await find_realized_node(repository, staged_state, from_path, false, links));
  const RepoPath parent_path = repo_path_from_str(parent_text_of_path(path).value_or(std::string_view()));
  VESK_CO_TRY(parent, co_await find_realized_node(repository, staged_state, parent_path, true, links));
  // Unlike a deletion, a move needs both ends, so a path that is not staged is an error here.
  if (!moved || !parent) {
    co_return std::unexpected(error_set::internal_from_text<RealizeError>(msg::kFailedToStageChange));
  }
  // Compares the state handles, not repository ids: the two node numbers can be linked to each
  // other only when both belong to the same state.
  if (moved->target.state != parent->target.state) {
    co_return std::unexpected(moved_across_repositories(from_path, path));
  }
  co_return MoveEnds{Staged{moved->target.state, moved->target.repository}, moved->root, parent->root};
}

}  // namespace

RealizeResult<void> refuse_staged_moves_across_repositories(const std::vector<NodeChange>& changes) {
  for (const NodeChange& change : changes) {
    // Looks only at the change itself and does no lookup, so it can run before any state is
    // touched.
    if (change.action != NodeChangeAction::Move || !change.from_path) continue;
    if (!sides_in_one_repository(change.from, change.to)) {
      return std::unexpected(moved_across_repositories(*change.from_path, change.path));
    }
  }
  return {};
}

asio::awaitable<RealizeResult<void>> relink_staged_move(RepositoryRef repository, StateRef staged_state,
                                                        RepoPath from_path, RepoPath path, bool stage_as_merge,
                                                        LinkParentMapRef links) {
  VESK_CO_TRY(ends, co_await move_ends(repository, staged_state, from_path, path, links));
  const Staged& staged = ends.staged;
  const NodeId node = ends.node;
  VESK_CO_TRY(record, co_await record_of(staged, node));
  // A plain rename, such as `a/x` to `a/y`, keeps its parent and its place in the chain.
  if (ends.parent != record.parent) {
    // Unlinking has to come first: it relies on the old parent and sibling in `record`, which are
    // overwritten below.
    VESK_CO_TRY_VOID(co_await unlink_from_parent(staged, node, record));
    VESK_CO_TRY(displaced, co_await attach_first(staged, ends.parent, node));
    record.parent = ends.parent;
    record.sibling = displaced;
  }
  const std::string_view new_name = file_name_of_path(path);
  if (file_name_of_path(from_path) != new_name) {
    VESK_CO_TRY_VOID(co_await rename_node(staged, node, record, new_name));
  }
  // Written once, after the link and name changes. It has to precede the marking, since it puts
  // back the whole copy read above and would undo any change made to the record in between.
  VESK_CO_TRY_VOID(co_await write_record(staged, node, record));
  const NodeFlags value = stage_as_merge ? kStagedMergeMove : node_flags::StagedMove;
  auto marked = co_await set_node_staged_flags(staged.state, *staged.states, node, value, true);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(marked), msg::kFailedToStageChange));
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
