/*
 * Moves a link by finding, in the new revision, the directory that has the old target's path,
 * bringing the files along if asked, staging the link node again and updating its list entry. The
 * target lookup comes first because it can refuse the revision while nothing has changed. The
 * entry comes last because it needs the node id that staging returns. stage_link_node does the
 * staging step alone and leaves the node's target and the entry to its caller.
 */
#include "revision/link/link_retarget.h"

#include <string>
#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_sync.h"
#include "revision/stage/stage_single_path.h"
#include "revision/stage/stage_target.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kTarget = "vesk_revision::link";
// The view filter, as link add stages its node.
constexpr uint16_t kStageFilters = 2;

asio::awaitable<LinkResult<StateRef>> open_linked(StateRepository& states, const base::Address& revision) {
  auto opening = co_await deserialize_state(revision, states);
  co_return forward<LinkError>(std::move(opening), "Failed deserializing state");
}

// The directory the link mounts, found by its path in the new revision.
asio::awaitable<LinkResult<NodeId>> new_target_node(StateRepository& states, const FoundLink& link,
                                                    const base::Address& new_revision) {
  // A node id need not mean the same directory in another revision, so the old target is turned
  // into a path and looked up again. Node 7 at "src/lib" in the old state may be node 12 in the
  // new one.
  VESK_CO_TRY(old_state, co_await open_linked(states, link.entry.signature));
  auto naming = co_await node_path_in_state(old_state, states, link.record.child);
  VESK_CO_TRY(source_path, forward<LinkError>(std::move(naming), "Failed resolving link node"));
  VESK_CO_TRY(new_state, co_await open_linked(states, new_revision));
  auto resolving = co_await find_node_link(new_state, states, source_path);
  // A missing directory can show up as a NodeNotFound error or as a success holding kNoNode. Both
  // become InvalidPath with the path that was sought; other errors keep their own cause.
  const bool missing = !resolving && resolving.error().inner.kind() == error_set::ErrorKind::NodeNotFound;
  if (missing || (resolving && resolving->node == kNoNode)) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::move(source_path)}));
  }
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolving), "Invalid path"));
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::move(source_path)}));
  }
  co_return found.node;
}

// Stages the link node at `path` with the new revision, and points it at the new target directory
// (staging carries a node's content, not what a link mounts).
asio::awaitable<LinkResult<NodeId>> restage_link_node(const RepositoryRef& repository, const StateRef& staged,
                                                      const RepoPath& path, Node record,
                                                      const base::Address& revision, NodeId target) {
  // The target is put into the record given to staging, then written once more into the staged
  // node, which is found by the id that staging returned.
  record.child = target;
  VESK_CO_TRY(id, co_await stage_link_node(repository, staged, path, record, revision));
  StateRepositoryRef states = repository_states(repository);
  auto loading = co_await get_node_block(staged, *states, node_block_of(id));
  VESK_CO_TRY(block, forward<LinkError>(std::move(loading), "Failed staging the link node"));
  change_node_block(*staged, block, node_block_of(id), [&](NodeBlockData& data) {
    Node changed = data.node(node_slot_of(id));
    changed.child = target;
    data.set_node(node_slot_of(id), changed);
  });
  co_return id;
}

}  // namespace

asio::awaitable<LinkResult<NodeId>> stage_link_node(const RepositoryRef& repository, const StateRef& staged,
                                                    const RepoPath& path, Node record, const base::Address& revision) {
  VESK_LOG_DEBUG(kTarget, "Staging link node");
  // `record` is this call's own copy, so the caller's link data still names the old revision.
  record.address.address = revision;
  auto staging = co_await stage_single_path(stage_target_of(repository, staged), path, record, new_stage_run(false),
                                            kStageFilters);
  VESK_CO_TRY(node, forward<LinkError>(std::move(staging), "Failed staging the link node"));
  // A negative node is how staging reports a filtered path without an error. It is tested before
  // the conversion, so it cannot pass as an id, and the error stops stage_link_update before the
  // entry moves.
  if (node.node < 0) {
    co_return std::unexpected(error_set::add_context(link_internal_error("Link path is excluded by a filter"),
                                                     "Failed staging the link node"));
  }
  co_return NodeId(node.node);
}

asio::awaitable<LinkResult<void>> stage_link_update(RepositoryRef repository, StateRef staged, FoundLink link,
                                                    RepoPath link_path, base::Address new_revision,
                                                    base::Id16 new_branch, LinkFiles files) {
  VESK_LOG_DEBUG(kTarget, "Retargeting link at {} from {} to {}", link_path.text(),
                 base::address32_to_hex_string(link.entry.signature), base::address32_to_hex_string(new_revision));
  StateRepositoryRef linked_states = repository_states(link.linked);
  VESK_CO_TRY(target, co_await new_target_node(*linked_states, link, new_revision));

  // The sync gets the old target and the old revision as its starting point, since those describe
  // the files on disk. With Leave the files stay, but the node and the entry below still move.
  if (files == LinkFiles::Follow) {
    LinkSyncRequest sync{link.linked, link_path, link.record.child, link.entry.signature, new_revision};
    VESK_CO_TRY_VOID(co_await sync_link(repository, std::move(sync)));
  }

  VESK_CO_TRY(node, co_await restage_link_node(repository, staged, link_path, link.record, new_revision, target));
  StateRepositoryRef states = repository_states(repository);
  // The entry is addressed by the link id and the newly staged node, so this cannot run before the
  // restaging.
  auto updating = co_await update_link_entry(staged, *states, link.entry.link_id, node, new_revision, new_branch);
  co_return forward<LinkError>(std::move(updating), "Failed to update link");
}

}  // namespace vesk::revision
