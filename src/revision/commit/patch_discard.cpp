/*
 * Settles the dirty nodes of a staged state by recursion between patch_discard_dirty_nodes and
 * settle_children. Each call settles the subtree of its node, unlinks the children reported for
 * removal, clears the node's own dirty mark and tells its caller whether the node itself must go.
 * Children without a dirty mark are not entered, so a dirty node is reached only if each directory
 * between it and the starting node is marked dirty too.
 */
#include "revision/commit/patch_discard.h"

#include <vector>

#include "revision/node/node_flags.h"
#include "revision/scan/vanished_additions.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

// Links count as leaves because a link's `child` names a node in the linked repository's state;
// following it here would read the wrong state.
bool is_leaf(NodeFlags flags) { return (flags & (node_flags::File | node_flags::Link)) != 0; }

asio::awaitable<CommitResult<Node>> read_record(const StateRef& state, StateRepository& states, NodeId node) {
  auto loaded = co_await get_node_block(state, states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kStateBlockFailed));
  co_return block->read_node(node_slot_of(node));
}

// The dirty children of `node` that are to be removed, each after its own subtree was settled.
asio::awaitable<CommitResult<std::vector<std::pair<NodeId, Node>>>> settle_children(RepositoryRef repository,
                                                                                    StateRepositoryRef states,
                                                                                    StateRef state, NodeId first) {
  // Removals are only collected here. Unlinking a child during the walk would change the sibling
  // chain the loop is following.
  std::vector<std::pair<NodeId, Node>> removals;
  for (NodeId child = first; is_chain_node(child);) {
    auto read = co_await read_record(state, *states, child);
    VESK_CO_TRY(record, std::move(read));
    if (record.flags & node_flags::Dirty) {
      auto settled = co_await patch_discard_dirty_nodes(repository, states, state, child);
      VESK_CO_TRY(remove, std::move(settled));
      if (remove) removals.emplace_back(child, record);
    }
    child = record.sibling;
  }
  co_return removals;
}

// Whether the revision the staged state derives from holds a directory at `node`'s path. Such a
// directory stays, emptied or not: taking it out would commit a deletion nobody staged.
asio::awaitable<CommitResult<bool>> parent_revision_holds_directory(StateRepositoryRef states, StateRef state,
                                                                    NodeId node) {
  auto built = co_await node_path_in_state(state, *states, node);
  VESK_CO_TRY(path, forward<CommitError>(std::move(built), "Failed constructing node path"));
  auto opened = co_await deserialize_state(state_parent(*state), *states);
  VESK_CO_TRY(parent, forward<CommitError>(std::move(opened), "Failed deserializing parent state"));
  auto looked_up = co_await find_node_link(parent, *states, path);
  // A path the parent revision does not have is an answer and not an error: there is no directory
  // to keep.
  if (!looked_up && looked_up.error().inner.kind() == error_set::ErrorKind::NodeNotFound) co_return false;
  VESK_CO_TRY(found, forward<CommitError>(std::move(looked_up), "Failed looking up node in parent state"));
  // A hit counts only if it lies in the parent state itself; a node with another state address
  // belongs to a different state.
  if (!is_chain_node(found.node) || found.state_address != revision_state_address(*parent)) co_return false;
  auto read = co_await read_record(parent, *states, found.node);
  VESK_CO_TRY(record, std::move(read));
  co_return !is_leaf(record.flags);
}

asio::awaitable<CommitResult<void>> clear_dirty_marks(const StateRef& state, StateRepository& states, NodeId node) {
  auto loaded = co_await get_node_block(state, states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kStateBlockFailed));
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    // The record is read again inside the change, so links and flags altered since an earlier read
    // survive and only the dirty mark goes.
    Node record = data.node(node_slot_of(node));
    record.flags = without_dirty_mark(record.flags);
    data.set_node(node_slot_of(node), record);
  });
  co_return CommitResult<void>{};
}

}  // namespace

asio::awaitable<CommitResult<bool>> patch_discard_dirty_nodes(RepositoryRef repository, StateRepositoryRef states,
                                                              StateRef state, NodeId node) {
  auto read = co_await read_record(state, *states, node);
  VESK_CO_TRY(record, std::move(read));
  if (!is_leaf(record.flags)) {
    auto settled = co_await settle_children(repository, states, state, record.child);
    VESK_CO_TRY(removals, std::move(settled));
    const ScanHandles handles{repository, state, states};
    for (const auto& [child, child_record] : removals) {
      auto unlinked = co_await unlink_discarded_node(handles, child, child_record);
      VESK_CO_TRY_VOID(forward<CommitError>(std::move(unlinked), "Failed patch-discarding dirty node"));
    }
  }
  // Read again because unlinking children can change this node's first child, which the test for
  // an empty directory below relies on.
  auto reread = co_await read_record(state, *states, node);
  VESK_CO_TRY(current, std::move(reread));
  const NodeFlags flags = current.flags;
  // An unstaged addition is left to the caller with its marks still set, as it is about to be
  // unlinked. The bits under the mask must equal DirtyAdd exactly; bits outside it do not matter.
  if (node != kRootNode && (flags & 0x58) == node_flags::DirtyAdd) co_return true;
  if (flags & node_flags::Dirty) {
    auto cleared = co_await clear_dirty_marks(state, *states, node);
    VESK_CO_TRY_VOID(std::move(cleared));
  }
  // A staged mark keeps the node, even an emptied directory, and spares the lookup in the parent
  // revision.
  if (flags & node_flags::Staged) co_return false;
  // Past this line the node is an unstaged directory without children, the one case in which the
  // parent revision decides.
  if (is_leaf(flags) || node == kRootNode || is_chain_node(current.child)) co_return false;
  auto held = co_await parent_revision_holds_directory(states, state, node);
  VESK_CO_TRY(kept, std::move(held));
  co_return !kept;
}

}  // namespace vesk::revision
