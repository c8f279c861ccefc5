/*
 * Commits the linked repository behind a staged link and moves the link node onto the result. The
 * task reads the node record, opens the linked state at the pinned revision, hands it to the
 * linked commit and, if that made a revision, finds the mounted directory again in the changed
 * state. Only when the directory still has the same node id are the staged flags cleared and the
 * pin updated, the latter under the tree's link-list lock. An added link has its flags settled and
 * nothing else.
 */
#include "revision/commit/link_node_commit.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "error_set/messages/context.h"
#include "revision/commit/finish_commit.h"
#include "revision/commit/linked_repository_commit.h"
#include "revision/commit/patch_discard.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_node.h"
#include "revision/node/node_flags.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_header.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

constexpr std::string_view kLinkCommitFailed = "Commit of link node failed";
// What a committed link keeps of its flags: the kind bits and the discarded mark; the dirty mark
// stays where the link's repository was committed, since the working tree may still differ there.
constexpr NodeFlags kAddedLinkKept = 0x8007;
// Differs from the mask above in 0x0008 alone, the dirty mark. Flags 0x801F become 0x8007 for an
// added link and 0x800F for a committed one.
constexpr NodeFlags kCommittedLinkKept = 0x800F;

// Journals the link node with the flags it had and takes its staged marks away.
void settle_link_flags(const CommitTree& tree, const NodeBlockRef& block, NodeId node, NodeFlags flags,
                       NodeFlags kept) {
  record_node_change(*tree.records.journal, node, flags);
  // The record is read again inside the change and only its flags are masked, so the block's
  // present values are kept instead of those in the caller's earlier copy.
  change_node_block(*tree.state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.flags = NodeFlags(record.flags & kept);
    data.set_node(node_slot_of(node), record);
  });
}

CommitResult<MetadataRef> link_metadata(const CommitTree& tree, const std::string& repository_path) {
  if (!tree.link_messages) return tree.metadata;
  auto found = tree.link_messages->find(repository_path);
  if (found == tree.link_messages->end()) return tree.metadata;
  // The commit's blob is shared, so a link with its own message gets a copy to write it into.
  auto copy = std::make_shared<MetadataBlob>(*tree.metadata);
  auto set = metadata_blob_set_string(*copy, "message", found->second);
  VESK_TRY_VOID(forward<CommitError>(std::move(set), error_set::msg::commit::kFailedToSetMetadata));
  return MetadataRef(std::move(copy));
}

std::string display_path(const std::filesystem::path& path) {
  // The text serves a log line only; a path whose conversion throws becomes empty, so logging it
  // cannot fail the commit.
  try {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return std::string();
  }
}

struct Repin {
  base::Address head;
  NodeId node = kNoNode;
};

}  // namespace

// Both arguments are taken by value, so the coroutine owns them for as long as it runs.
asio::awaitable<CommitResult<void>> commit_link_node_task(CommitTree tree, CommittedLinkNode link) {
  const NodeId node = link.node;
  auto loaded = co_await get_node_block(tree.state, *tree.states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kStateBlockFailed));
  const Node record = block->read_node(node_slot_of(node));
  if (has_all(record.flags, node_flags::StagedAdd)) {
    settle_link_flags(tree, block, node, record.flags, kAddedLinkKept);
    co_return CommitResult<void>{};
  }

  const base::Id16 link_id = record.address.id;
  const base::Address pinned = record.address.address;
  // This is a node id in the linked repository's state, not in this tree: the directory the link
  // mounts.
  const NodeId mounted = record.child;
  RepositoryRef linked = co_await connect_repository_remote(tree.repository, link_id);
  StateRepositoryRef linked_states = repository_states(linked);
  auto opened = co_await deserialize_state(pinned, *linked_states);
  VESK_CO_TRY(linked_state, forward<CommitError>(std::move(opened), "Failed to deserialize link state"));
  auto entry_found = co_await find_link_entry(tree.state, *tree.states, link_id, node);
  VESK_CO_TRY(entry, forward<CommitError>(std::move(entry_found), kLinkCommitFailed));
  // A zero branch in the entry stands for the commit's own branch. The update at the end gets the
  // entry's value, zero included, and not this resolved one, so the link is not tied to today's
  // branch.
  const base::Id16 linked_branch = entry.branch == base::Id16{} ? tree.branch : entry.branch;
  VESK_CO_TRY(metadata, link_metadata(tree, link.repository_path));
  storage::TrackerHandle tracker = storage::new_write_tracker_sharing_observer(*tree.tracker);
  // Taken before the linked commit works on `linked_state`, because the path is how the mounted
  // directory is found again afterwards.
  auto path_built = co_await node_path_in_state(linked_state, *linked_states, mounted);
  VESK_CO_TRY(node_path, forward<CommitError>(std::move(path_built), "Failed to get link node path"));
  VESK_LOG_DEBUG(kCommitTarget, "Committing link node_id {} at relpath {}, abspath {}, nodepath {}", node,
                 link.repository_path, display_path(link.working_path), node_path);
  auto discarded = co_await patch_discard_dirty_nodes(linked, linked_states, linked_state, kRootNode);
  VESK_CO_TRY_VOID(std::move(discarded));

  LinkedRepositoryCommit commit{link.working_path, linked,      linked_state, metadata,
                                tree.records.progress, std::move(tracker), link.repository_path,
                                linked_branch,     mounted,     tree.no_local_update};
  auto committed = co_await commit_linked_repository_uploaded(std::move(commit));
  VESK_CO_TRY(revision, std::move(committed));

  // When the linked commit makes no revision these values stand: the pin stays, yet the staged
  // marks are still cleared below.
  Repin repin{pinned, mounted};
  if (revision) {
    send_commit_event(linked->repository_id(), linked_branch, *revision, state_revision_number(*linked_state),
                      state_parent(*linked_state), state_merge_parent(*linked_state));
    auto found = co_await find_node_link(linked_state, *linked_states, node_path);
    VESK_CO_TRY(moved, forward<CommitError>(std::move(found), "Failed to find link node"));
    if (moved.node == kNoNode) {
      co_return std::unexpected(error_set::add_context(commit_internal("Node not found"), "Failed to find link node"));
    }
    repin = Repin{*revision, moved.node};
  }
  if (repin.head == base::Address{}) {
    VESK_LOG_ERROR(kCommitTarget, "Link head is zero");
    co_return std::unexpected(commit_internal(std::string(kLinkCommitFailed)));
  }
  VESK_LOG_DEBUG(kCommitTarget, "Link node revision was {} nodeId {}, new revision {} nodeId {}",
                 base::address32_to_hex_string(pinned), mounted, base::address32_to_hex_string(repin.head), repin.node);
  if (repin.head == pinned) VESK_LOG_DEBUG(kCommitTarget, "Link hash is unchanged");
  // The update at the end passes a new revision but no new mounted node, so the id must not move.
  // A directory mounted as 12 and found again as 12 passes; found as 15, it fails before the
  // link's record is touched.
  if (repin.node != mounted) {
    VESK_LOG_ERROR(kCommitTarget, "Link nodeId has changed, which is not supported yet");
    co_return std::unexpected(commit_internal(std::string(kLinkCommitFailed)));
  }
  settle_link_flags(tree, block, node, record.flags, kCommittedLinkKept);
  // The link list is shared by the whole tree, and the guard is held until the coroutine returns,
  // so updates by other holders of the lock cannot interleave with this one.
  auto guard = co_await tree.link_list_lock->lock();
  auto updated = co_await update_link_node(tree.state, *tree.states, node, repin.head, link_id, entry.branch);
  co_return forward<CommitError>(std::move(updated), kLinkCommitFailed);
}

}  // namespace vesk::revision
