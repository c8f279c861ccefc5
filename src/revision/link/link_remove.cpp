/*
 * Removes a link by finding its node and the state that holds it, deleting its directory, then
 * discarding the node or staging its deletion, dropping its link-list entry and storing the
 * result. A LinkHolder carries the state to edit through these steps: the host's staged state, or
 * a linked repository's state when the link is nested. A nested holder is stored before the host's
 * staged state, which has to point at it. The path is checked before the deletion; a later failure
 * does not bring the deleted files back.
 */
#include "revision/link/link_remove.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/link/link_errors.h"
#include "revision/link/link_event.h"
#include "revision/link/link_staged_state.h"
#include "revision/link/linked_state_store.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/vanished_additions.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kRemoveTarget = "vesk_revision::link::remove";

// A context without a working tree gives an error, which link_directory returns before anything
// has been changed.
LinkResult<std::filesystem::path> working_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(
      error_set::new_traced<LinkError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
}

// Where the link node lives: the host's staged state, or the state of a linked repository the path
// passes through (a link nested in a linked repository), mounted by the host's link node `mount`.
struct LinkHolder {
  // The first three fields belong together: nodes of `state` are loaded through `states`, which is
  // the store of `repository`.
  RepositoryRef repository;
  StateRepositoryRef states;
  StateRef state;
  NodeId mount = kNoNode;  // kNoNode when the host's staged state holds the link itself
};

// `record` is a copy read before any change, so remove_link can still take the flags and the link
// id from it after the node has been discarded.
struct FoundLinkNode {
  LinkHolder holder;
  // An id within `holder.state`; for a nested link it means nothing in the host's staged state.
  NodeId id = kNoNode;
  Node record;
};

// Either match is enough: the lookup ended in the host's repository, or at the address of its
// staged state. With neither, the path crossed into a linked repository.
bool held_by_host(const RepositoryContext& host, const State& staged, const NodeLink& found) {
  return found.repository_id == host.repository_id() || found.state_address == revision_state_address(staged);
}

// The state of the linked repository that holds `found`, and the host's link node that mounts it. A
// link nested deeper than one linked repository has no such host node and is refused.
asio::awaitable<LinkResult<LinkHolder>> linked_holder(RepositoryRef host, StateRef staged, const RepoPath& link_path,
                                                      NodeLink found) {
  StateRepositoryRef host_states = repository_states(host);
  auto enclosing = co_await find_enclosing_link_node(staged, *host_states, link_path.text(), found.repository_id);
  VESK_CO_TRY(mount, forward<LinkError>(std::move(enclosing), "Failed to find the link that mounts the path"));
  // Neither value can stand for a mounting link, and kNoNode in `mount` would make the later steps
  // take the holder for the host's own state.
  if (mount == kNoNode || mount == kRootNode) {
    co_return std::unexpected(link_internal_error(
        fmt::format("Link {} lies too deep inside linked repositories to be removed from here", link_path.text())));
  }
  // The mount is settled before connecting, so a path that is refused here needs no connection to
  // the linked repository.
  RepositoryRef linked = co_await connect_repository_remote(std::move(host), found.repository_id);
  StateRepositoryRef linked_states = repository_states(linked);
  // This is the state the lookup ended in, so `found.node` can be read in it.
  auto opening = co_await deserialize_state(found.state_address, *linked_states);
  VESK_CO_TRY(state, forward<LinkError>(std::move(opening), "Failed deserializing state"));
  co_return LinkHolder{std::move(linked), std::move(linked_states), std::move(state), mount};
}

asio::awaitable<LinkResult<FoundLinkNode>> find_link_node(RepositoryRef host, StateRef staged,
                                                          const RepoPath& link_path) {
  VESK_LOG_DEBUG(kRemoveTarget, "Resolve link to unlink from {}", link_path.text());
  StateRepositoryRef host_states = repository_states(host);
  auto resolved = co_await find_node_link(staged, *host_states, link_path.text());
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolved), "Invalid path"));
  VESK_LOG_DEBUG(kRemoveTarget, "Link node is NodeLink {{ node: {}, repository: {}, revision: {} }}", found.node,
                 base::id16_to_hex_string(found.repository_id), base::address32_to_hex_string(found.state_address));
  // The root cannot be taken out as a link, so it is reported as an invalid path, like a path that
  // leads to no node.
  if (found.node == kRootNode || found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::string(link_path.text())}));
  }
  // Starts as the host's own state, with no mount, and is replaced as a whole when the node turns
  // out to live in a linked repository.
  LinkHolder holder{host, host_states, staged, kNoNode};
  if (!held_by_host(*host, *staged, found)) {
    auto holding = co_await linked_holder(host, staged, link_path, found);
    VESK_CO_TRY(linked, std::move(holding));
    holder = std::move(linked);
  }
  // The id is read in the holder's state and store, since the same number in the host's state
  // could be another node.
  auto read = co_await read_node_in_state(holder.state, *holder.states, found.node);
  VESK_CO_TRY(record, forward<LinkError>(std::move(read), "Failed deserializing state"));
  // This test keeps remove_link from deleting an ordinary file or directory: the path resolves for
  // those too, and nothing later looks at the link flag again.
  if ((record.flags & node_flags::Link) == 0) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::NotALink{std::string(link_path.text())}));
  }
  co_return FoundLinkNode{std::move(holder), found.node, record};
}

// The link's directory in the working tree. A link of the host's own state is found at its node's
// path there; a nested one at the path it was named by, which crossed the mounting link.
asio::awaitable<LinkResult<std::filesystem::path>> link_directory(const RepositoryRef& host, const StateRef& staged,
                                                                   const FoundLinkNode& link,
                                                                   const RepoPath& link_path) {
  auto root = working_root(*host);
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Inside a linked repository the node's own path lacks the mounting part. If "ext" mounts the
  // repository and the link is "lib/sub" there, the directory on disk is "ext/lib/sub", which is
  // the path the caller gave.
  RepoPath relative = link_path;
  if (link.holder.mount == kNoNode) {
    auto path = co_await node_path_in_state(staged, *repository_states(host), link.id);
    VESK_CO_TRY(node_path, forward<LinkError>(std::move(path), "Failed to resolve node path"));
    auto parsed = forward<LinkError>(repo_path_from_relative(node_path), "Failed to resolve node path");
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    relative = std::move(*parsed);
  }
  // The lambda borrows `root` and `relative`; both stay alive in this coroutine's frame until the
  // await below is done.
  auto probing = base::run_blocking([&root, &relative] { return unlinked_target(*root, relative); });
  auto checked = co_await std::move(probing);
  if (!checked) {
    co_return std::unexpected(error_set::trace_error_with_message<LinkError>(
        error_set::new_string_error(checked.error().text()),
        fmt::format("Failed to delete directory {}", join_repo_path(*root, relative).native())));
  }
  // The path that unlinked_target returned is the one to delete; the plain join above serves the
  // error message only.
  co_return std::move(*checked);
}

// A failure here ends remove_link before any state has been edited, so the node and its list entry
// stay as they were.
asio::awaitable<LinkResult<void>> delete_link_directory(std::filesystem::path directory) {
  auto removing = remove_entry_forced(directory);
  auto removed = co_await std::move(removing);
  if (removed) co_return LinkResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<LinkError>(
      error_set::new_string_error(removed.error().text()), fmt::format("Failed to delete directory {}", directory.native())));
}

// A link never committed leaves no trace in the state: its node is unlinked and freed, and an empty
// directory stays where it was mounted.
asio::awaitable<LinkResult<void>> discard_added_link(const FoundLinkNode& link, std::filesystem::path directory) {
  // The lambda holds its own copy of the path, so it depends on nothing in this frame while it
  // runs.
  auto recreating = [directory] {
    std::error_code ignored;
    // The error code is dropped on purpose: the directory is already gone, and failing to put an
    // empty one back must not stop the state from being updated.
    std::filesystem::create_directories(directory, ignored);
  };
  co_await base::run_blocking(std::move(recreating));
  VESK_LOG_DEBUG(kRemoveTarget, "Link node was staged for add, discarding instead of staging delete");
  // The handles come from the holder, so a nested link is unlinked in the linked repository's
  // state and not in the host's.
  const ScanHandles handles{link.holder.repository, link.holder.state, link.holder.states};
  auto unlinked = co_await unlink_discarded_node(handles, link.id, link.record);
  if (!unlinked) co_return std::unexpected(error_set::forward_failure<LinkError>(
      std::move(unlinked.error()), "Failed to discard link node", std::source_location::current()));
  VESK_LOG_DEBUG(kRemoveTarget, "Discarded link node {}", link.id);
  mark_state_header_dirty(*link.holder.state);
  co_return LinkResult<void>{};
}

// The walk fills the counters and the parent map, but nothing reads them afterwards; only its
// success or failure is passed on.
asio::awaitable<LinkResult<void>> stage_link_delete(StateRef staged, StateRepository& states, NodeId node) {
  StageCounters counters;
  LinkParentMap links;
  auto staging = co_await stage_delete_walk(states, staged, counters, &links, node, 0);
  co_return forward<LinkError>(std::move(staging), "Failed to delete link");
}

// A nested link's removal changed the linked repository's state: that state becomes the linked
// repository's staged state and the host's mounting link node, marked staged, points at it.
asio::awaitable<LinkResult<void>> store_holder(const RepositoryRef& host, const StateRef& staged,
                                               const StateRef& current, const LinkHolder& holder) {
  StateRepositoryRef host_states = repository_states(host);
  const base::Id16 linked_id = holder.repository->repository_id();
  auto staged_finding = co_await find_link_entry(staged, *host_states, linked_id, holder.mount);
  VESK_CO_TRY(mounting, forward<LinkError>(std::move(staged_finding), "Failed to find link"));
  // A failed lookup in the current state is not yet an error. The result goes to
  // linked_base_revision as it is, together with the staged entry, and the call fails only when no
  // base comes out.
  auto current_finding = co_await find_link_entry(current, *host_states, linked_id, holder.mount);
  const std::optional<base::Address> base = linked_base_revision(current_finding, *holder.state, mounting);
  if (!base) co_return std::unexpected(forward<LinkError>(std::move(current_finding), "Failed to find link").error());
  // The branch is taken from the mounting entry, so removing a nested link does not move the mount
  // to another branch.
  LinkedStateChange change{linked_id, holder.state, *base, staged, holder.mount, mounting.branch};
  auto storing = co_await store_linked_state(host, std::move(change));
  VESK_CO_TRY_VOID(std::move(storing));
  // The flag is set in memory after the linked state was stored; remove_link then writes it with
  // the rest of the host's staged state.
  auto marking = co_await set_node_staged_flags(staged, *host_states, holder.mount, node_flags::Staged, true);
  co_return forward<LinkError>(std::move(marking), "Failed to update link");
}

}  // namespace

asio::awaitable<LinkResult<void>> remove_link(RepositoryRef repository, RepoPath link_path) {
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_link_states(repository, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(working, std::move(loaded));
  const StateRef current = working.current;
  const StateRef staged = working.staged;

  auto finding = co_await find_link_node(repository, staged, link_path);
  VESK_CO_TRY(link, std::move(finding));
  // All bits of StagedAdd must be set for the link to be discarded; otherwise its deletion is
  // staged.
  const bool staged_add = has_all(link.record.flags, node_flags::StagedAdd);
  auto locating = co_await link_directory(repository, staged, link, link_path);
  // This is the last check that can refuse the request with the working tree untouched.
  VESK_CO_TRY(directory, std::move(locating));

  auto deleted = co_await delete_link_directory(directory);
  VESK_CO_TRY_VOID(std::move(deleted));
  const LinkHolder& holder = link.holder;
  if (staged_add) {
    auto discarded = co_await discard_added_link(link, directory);
    VESK_CO_TRY_VOID(std::move(discarded));
  } else {
    auto staged_delete = co_await stage_link_delete(holder.state, *holder.states, link.id);
    VESK_CO_TRY_VOID(std::move(staged_delete));
  }
  // The entry is matched by link id and node id, both copied earlier, so it no longer matters that
  // a discarded node is gone. It has to leave the list before store_holder runs, or the stored
  // linked state would still contain it.
  auto removing = co_await remove_link_entry(holder.state, *holder.states, link.record.address.id, link.id);
  VESK_CO_TRY_VOID(forward<LinkError>(std::move(removing), "Failed to remove link"));
  // A link held by the host needs no extra store, since its holder state is the staged state
  // stored below.
  if (holder.mount != kNoNode) {
    auto storing_holder = co_await store_holder(repository, staged, current, holder);
    VESK_CO_TRY_VOID(std::move(storing_holder));
  }
  set_state_revision_number(*staged, 0);
  auto storing = store_link_staged_state(repository, staged, states, current);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(std::move(stored));
  // Sent only after the staged state and its anchor were stored, so a removal that failed on the
  // way is not announced.
  send_link_event(new_link_event_data(link_path.text(), link.record.address.id, base::Id16{}, base::Address{},
                                      LinkAction::Removed));
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
