/*
 * Applies a conflict resolution to each user path in the staged merge state, following paths that
 * lead into linked repositories. One run object carries the staged state, the parent's link list
 * and the linked states opened so far, so that several paths into one linked repository edit the
 * same state. Storing goes from the inside out: linked states first, then their new addresses into
 * the parent's links, and last the staged state itself. The end event is sent after that, with the
 * address of the stored state.
 */
#include "revision/merge/conflict_resolution.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/link/link_node.h"
#include "revision/merge/merge_events.h"
#include "revision/merge/merge_paths.h"
#include "revision/merge/merge_states.h"
#include "revision/merge/resolution_marking.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// A linked repository that a resolved path leads into, with the link mounting it in the parent
// (none when no link of the parent's staged list names that repository).
struct LinkedResolveEntry {
  base::Id16 repository_id;
  std::optional<LinkEntry> link;
  StateRef state;
  StateRepositoryRef states;
};

// What the paths of one call share. `links` is none until the first path into a linked repository
// needs it, and `linked` holds one entry per linked repository reached.
struct ResolveRun {
  RepositoryRef repository;
  StateRef staged;
  StateRepositoryRef states;
  PendingMergeKind kind;
  std::optional<std::vector<LinkEntry>> links;
  std::vector<LinkedResolveEntry> linked;
};

asio::awaitable<MergeResult<void>> load_links_once(ResolveRun& run) {
  // An engaged but empty list counts as loaded, so a parent without links is not listed again for
  // each path.
  if (run.links) co_return MergeResult<void>{};
  auto listing = co_await load_link_list(run.staged, *run.states);
  VESK_CO_TRY(links, forward<MergeError>(std::move(listing), "listing links"));
  run.links = std::move(links);
  co_return MergeResult<void>{};
}

// Reads `run.links` without a check, so `load_links_once` must have succeeded on this run before.
asio::awaitable<MergeResult<LinkedResolveEntry>> open_linked_entry(ResolveRun& run, const NodeLink& found) {
  auto connecting = co_await run.states->connect_linked(found.repository_id);
  VESK_CO_TRY(linked_states, forward<MergeError>(std::move(connecting), "deserializing link state"));
  auto loading = co_await deserialize_state(found.state_address, *linked_states);
  VESK_CO_TRY(state, forward<MergeError>(std::move(loading), "deserializing link state"));
  LinkedResolveEntry entry{found.repository_id, std::nullopt, std::move(state), std::move(linked_states)};
  for (const LinkEntry& link : *run.links) {
    // `link_id` is compared with the linked repository's id. The first match ends the search, so
    // when several links name the same repository only the first in the list is kept for
    // re-pinning.
    if (link.link_id != found.repository_id) continue;
    // The link must be mounted somewhere in the parent's staged state to be re-pinned there.
    auto naming = co_await node_path_in_state(run.staged, *run.states, link.local_node);
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(naming), "resolving link mount path"));
    entry.link = link;
    break;
  }
  co_return entry;
}

// Entries are found by repository id alone. Two paths into the same linked repository, say "lib/a"
// and "lib/b", open its state once; the second resolution works on the state the first one
// changed, and that state is stored once at the end.
asio::awaitable<MergeResult<LinkedResolveEntry*>> linked_entry_for(ResolveRun& run, const NodeLink& found) {
  for (LinkedResolveEntry& entry : run.linked) {
    if (entry.repository_id == found.repository_id) co_return &entry;
  }
  VESK_CO_TRY_VOID(co_await load_links_once(run));
  VESK_CO_TRY(entry, co_await open_linked_entry(run, found));
  run.linked.push_back(std::move(entry));
  // The pointer goes into a vector that a later `push_back` may reallocate, so it is good only
  // until the next linked repository is opened. `resolve_found` uses it for a single path and does
  // not keep it.
  co_return &run.linked.back();
}

asio::awaitable<MergeResult<void>> resolve_found(ResolveRun& run, RepoPath path, const NodeLink& found) {
  // A node in the call's own repository is resolved directly in the staged state, and the link
  // list is not needed.
  if (found.repository_id == run.repository->repository_id()) {
    const ResolveTarget target{run.repository, run.staged, run.states};
    co_return co_await resolve_merge_path(target, std::move(path), found.node, run.kind);
  }
  VESK_CO_TRY(entry, co_await linked_entry_for(run, found));
  // The target keeps the parent's repository but takes the linked state and its state repository,
  // because `found.node` is an id within the linked state.
  const ResolveTarget target{run.repository, entry->state, entry->states};
  co_return co_await resolve_merge_path(target, std::move(path), found.node, run.kind);
}

asio::awaitable<MergeResult<void>> resolve_user_path(ResolveRun& run, const std::filesystem::path& root,
                                                     const std::string& user_path) {
  std::optional<RepoPath> path = user_repo_path(root, user_path);
  // A path that cannot be turned into a repository path is reported and skipped with a success
  // result, so the remaining paths are still handled.
  if (!path) {
    send_ignored_path_event(user_path);
    VESK_LOG_WARN(kBranchMergeTarget, "Ignoring invalid path: {}", user_path);
    co_return MergeResult<void>{};
  }
  auto found = co_await find_node_link(run.staged, *run.states, path->text());
  // A failed lookup is handled like a missing node: the path is ignored and the lookup's error is
  // not returned. Errors from the resolution itself, further down, do end the call.
  if (!found || found->node == kNoNode) {
    send_ignored_path_event(user_path);
    VESK_LOG_WARN(kBranchMergeTarget, "Ignoring invalid path, does not exist in staged state: {}", user_path);
    co_return MergeResult<void>{};
  }
  co_return co_await resolve_found(run, std::move(*path), *found);
}

// Stores each changed linked state that a link mounts and re-pins that link to it.
asio::awaitable<MergeResult<void>> store_linked_states(ResolveRun& run) {
  for (LinkedResolveEntry& entry : run.linked) {
    if (!entry.link) continue;
    // The linked state has to be stored before its link is updated, because the store yields the
    // address that the link is pinned to.
    auto storing = co_await store_revision_state(entry.state, entry.states);
    VESK_CO_TRY(address, forward<MergeError>(std::move(storing), "serializing link state"));
    // The link node and its link entry move together: walks into the link follow the node.
    auto pinning = co_await update_link_node(run.staged, *run.states, entry.link->local_node, address,
                                             entry.link->link_id, entry.link->branch);
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(pinning), "updating link pin"));
  }
  co_return MergeResult<void>{};
}

}  // namespace

asio::awaitable<MergeResult<void>> resolve_merge_conflicts(RepositoryRef repository, std::vector<std::string> paths,
                                                           PendingMergeKind expected) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_staged_or_current(repository, *states));
  VESK_CO_TRY(staged, co_await expect_pending_merge(repository, std::move(loaded), expected));
  // Checked before any path is looked at, so a merge without conflicts fails whatever paths were
  // given.
  if (!state_has_conflicts(*staged)) {
    co_return std::unexpected(internal_error_from_text<MergeError>("No conflict to resolve"));
  }
  // An empty list becomes the single path ".", which then goes through the same steps as a path
  // the user typed.
  if (paths.empty()) paths.emplace_back(".");
  VESK_CO_TRY(root, merge_working_root(*repository));
  ResolveRun run{repository, staged, states, expected, std::nullopt, {}};
  for (const std::string& user_path : paths) {
    // The first path whose resolution fails returns from here, before either of the stores below
    // is reached.
    VESK_CO_TRY_VOID(co_await resolve_user_path(run, root, user_path));
  }
  // Re-pinning changes the staged state, so it has to come before that state is stored; in the
  // other order the stored parent would still point at the old linked states.
  VESK_CO_TRY_VOID(co_await store_linked_states(run));
  VESK_CO_TRY(address, co_await store_staged_merge_state(repository, states, staged));
  const uint32_t event = merge_kind_events(expected).resolve_end;
  if (event == 0) co_return std::unexpected(internal_error_from_text<MergeError>("No merge is in progress"));
  send_merge_staged_event(event, repository->repository_id(), address);
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
