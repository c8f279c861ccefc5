/*
 * Re-points one link at a chosen revision and carries that through to the working tree and the
 * staged anchor. The refusals come first: the link is looked up in the changed state and, when
 * something else is staged, its directory is scanned. Then the target is chosen, and a link that
 * is already there ends the call early. The remaining steps depend on their order: the node is
 * staged, its entry rewritten, the files synced, the staged state stored and the event sent last,
 * so a failure on the way returns without announcing an update.
 */
#include "revision/link/link_update.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_event.h"
#include "revision/link/link_pin.h"
#include "revision/link/link_staged_state.h"
#include "revision/link/link_retarget.h"
#include "revision/link/link_sync.h"
#include "revision/node/node_flags.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/scan_node_ref.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kLinkUpdateTarget = "vesk_revision::link::update";
// Ignored and out-of-view files below the link are no local changes.
constexpr uint16_t kScanFilters = 3;

// With nothing staged, both references stand for the same state, and `update_link` detects this by
// comparing their revision addresses.
struct WorkingStates {
  StateRef current;
  StateRef changed;  // the staged state, or the current one when nothing is staged
  base::Id16 current_branch;
};

asio::awaitable<LinkResult<WorkingStates>> load_working_states(const RepositoryRef& repository,
                                                               StateRepository& states) {
  auto loading_call = load_link_states(repository, states);
  auto loading = co_await std::move(loading_call);
  VESK_CO_TRY(loaded, std::move(loading));
  // The anchor is read for its branch alone, which serves links whose entry names no branch.
  auto anchor = co_await load_current_anchor(repository);
  if (!anchor) co_return std::unexpected(into_link_error(std::move(anchor.error())));
  co_return WorkingStates{std::move(loaded.current), std::move(loaded.staged), anchor->branch};
}

// `record` is a copy, so it keeps the link's earlier values, such as the mounted `child`, after
// the node has been staged again.
struct LinkNode {
  NodeId id = kNoNode;
  Node record;
};

// The link node at `path` in `state` itself. A path that leads into a linked repository names a
// node of another state, which this repository's state cannot stage: it is refused.
asio::awaitable<LinkResult<LinkNode>> find_link_node(const RepositoryRef& repository, const StateRef& state,
                                                     StateRepository& states, const RepoPath& path) {
  VESK_LOG_DEBUG(kLinkUpdateTarget, "Resolve link to update at path {}", path.text());
  auto resolving = co_await find_node_link(state, states, path.text());
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolving), "Invalid path"));
  VESK_LOG_DEBUG(kLinkUpdateTarget, "Link node is NodeLink {{ node: {}, repository: {}, revision: {} }}", found.node,
                 base::id16_to_hex_string(found.repository_id), base::address32_to_hex_string(found.state_address));
  // The lookup can succeed and still give no usable node. The root and a missing node are refused
  // before the read below, which needs a real node id.
  if (found.node == kRootNode || found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::string(path.text())}));
  }
  // Address and repository id must both match, since a path through a link resolves to a state of
  // another repository.
  const bool in_state = found.state_address == revision_state_address(*state) &&
                        found.repository_id == repository->repository_id();
  if (!in_state) co_return std::unexpected(link_internal_error("Link path cannot be in a linked repository: Nested link"));
  auto read = co_await read_node_in_state(state, states, found.node);
  VESK_CO_TRY(record, forward<LinkError>(std::move(read), "Failed deserializing state"));
  // This test comes before the staged one, so a staged ordinary file is reported as not being a
  // link and not as a link with staged changes.
  if ((record.flags & node_flags::Link) == 0) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::NotALink{std::string(path.text())}));
  }
  // The lookup ran in the changed state, so a link staged by an earlier operation shows its flag
  // here.
  if (record.flags & node_flags::Staged) co_return std::unexpected(link_internal_error("Link has staged changes"));
  co_return LinkNode{found.node, record};
}

// Whether the working tree below the link differs from what `changed` mounts there. The link paths
// of the current state are handed to the scan as the repository's own links.
asio::awaitable<StateResult<bool>> link_differs_from_working_tree(const RepositoryRef& repository,
                                                                  const WorkingStates& working,
                                                                  const RepoPath& path, const Node& link) {
  VESK_CO_TRY(link_paths, co_await collect_link_paths(make_scan_handles(repository, working.current)));
  const ScanHandles host = make_scan_handles(repository, working.changed);
  // The reference comes from the link's record in the changed state, so the scan compares against
  // what is staged, not against the last committed mount.
  const NodeRef mounted = link_node_ref(link);
  VESK_CO_TRY(linked, co_await resolve_scan_node_ref(mounted, host));
  ScanContext context;
  context.side1 = ScanSide{linked, path, NodeId(mounted.node)};
  // Both sides name the same mounted directory, so they cannot differ from each other and a
  // reported change comes from the working tree.
  context.side2 = context.side1;
  context.working_path = path;
  context.linked_entries = std::make_shared<const std::vector<LinkedEntry>>();
  context.link_paths = std::make_shared<const std::vector<std::string>>(std::move(link_paths));
  context.filter_selection = kScanFilters;
  VESK_CO_TRY(scanned, co_await scan_working_tree(std::move(context)));
  co_return !scanned.changes.empty();
}

struct LinkTarget {
  base::Address revision;
  base::Id16 branch;
};

// A pin decides both revision and branch, and `branch` is then ignored. Without one, the server is
// asked for the latest revision of `branch`, and a failure of that request ends the update.
asio::awaitable<LinkResult<LinkTarget>> choose_target(const RepositoryRef& linked, RemoteConnectionRef connection,
                                                      const base::Id16& branch, std::optional<std::string> pin) {
  if (pin) {
    auto resolving = co_await resolve_link_pin(std::move(*pin), linked);
    VESK_CO_TRY(pinned, std::move(resolving));
    co_return LinkTarget{pinned.revision, pinned.branch};
  }
  auto asking = co_await ensure_remote_branch_exists(std::move(connection), linked->repository_id(), branch);
  VESK_CO_TRY(latest, forward<LinkError>(std::move(asking), "Failed to load link latest"));
  VESK_LOG_DEBUG(kLinkUpdateTarget, "Using latest {} of current branch {} as link pin", base::address32_to_hex_string(latest),
                 base::id16_to_hex_string(branch));
  co_return LinkTarget{latest, branch};
}


}  // namespace

asio::awaitable<LinkResult<void>> update_link(RepositoryRef repository, RepoPath link_path,
                                              std::optional<std::string> pin) {
  StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(working, co_await load_working_states(repository, *states));
  VESK_CO_TRY(link, co_await find_link_node(repository, working.changed, *states, link_path));

  // Different addresses mean that something is staged. When they are equal the scan is skipped,
  // and local edits below the link are left to `sync_link`, which drops the incoming changes for
  // those files.
  if (revision_state_address(*working.changed) != revision_state_address(*working.current)) {
    auto comparing = co_await link_differs_from_working_tree(repository, working, link_path, link.record);
    VESK_CO_TRY(differs, forward<LinkError>(std::move(comparing), "Failed to diff link with filesystem"));
    if (differs) co_return std::unexpected(link_internal_error("Link has filesystem changes"));
  }

  const base::Id16 linked_id = link.record.address.id;
  RepositoryRef linked = co_await connect_repository_remote(repository, linked_id);
  auto connecting = co_await get_remote_connection(*linked);
  // A missing connection ends the call even when a pin is given, although only the choice without
  // a pin uses `connecting`.
  if (!connecting) co_return std::unexpected(into_link_error(std::move(connecting.error())));

  // The entry is searched by linked repository and node id together. It has to be read before
  // `update_link_entry` replaces its revision, because the sync needs the old one as its starting
  // point.
  auto looking = co_await find_link_entry(working.changed, *states, linked_id, link.id);
  VESK_CO_TRY(entry, forward<LinkError>(std::move(looking), "Failed to find link"));
  const base::Address current_revision = entry.signature;
  // A zero branch in the entry means that the link follows the working copy's current branch.
  const base::Id16 branch = entry.branch != base::Id16{} ? entry.branch : working.current_branch;

  VESK_CO_TRY(target, co_await choose_target(linked, std::move(*connecting), branch, std::move(pin)));
  VESK_LOG_DEBUG(kLinkUpdateTarget, "Updating to link revision {} on branch {}", base::address32_to_hex_string(target.revision),
                 base::id16_to_hex_string(target.branch));
  // Both parts must match. A pin to the same revision on another branch goes on, so that the entry
  // records the new branch. An entry with no branch counts as being on the current branch, so it
  // ends here when that branch's latest is its own revision.
  if (target.revision == current_revision && target.branch == branch) {
    send_link_event(new_link_event_data(link_path.text(), linked_id, base::Id16{}, base::Address{},
                                        LinkAction::Updated));
    co_return LinkResult<void>{};
  }

  // Staging gives back the node id to use from here on, which the entry is rewritten with in place
  // of `link.id`.
  VESK_CO_TRY(staged_node,
              co_await stage_link_node(repository, working.changed, link_path, link.record, target.revision));
  auto rewriting = co_await update_link_entry(working.changed, *states, linked_id, staged_node, target.revision,
                                              target.branch);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(rewriting), "Failed to update link"));

  // `child` comes from the record read before staging and so belongs to `current_revision`, the
  // state in which `sync_link` looks up its path.
  LinkSyncRequest sync{linked, link_path, link.record.child, current_revision, target.revision};
  VESK_CO_TRY_VOID(co_await sync_link(repository, std::move(sync)));

  // The store follows the sync, so the staged anchor names the new revision only after its files
  // have been brought in. If the sync fails, files already written stay, but this store is not
  // reached.
  auto storing = store_link_staged_state(repository, working.changed, states, working.current);
  VESK_CO_TRY_VOID(co_await std::move(storing));
  send_link_event(new_link_event_data(link_path.text(), linked_id, target.branch, target.revision,
                                      LinkAction::Updated));
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
