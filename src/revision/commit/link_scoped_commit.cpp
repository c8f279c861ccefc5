/*
 * Turns the staged content behind one link into a revision of the linked repository and then moves
 * the link's pin to it. The pin in the staged state is compared with the pin in the current state
 * to find out whether there is anything to commit; the linked state is then stripped of dirty
 * nodes and committed in place. Only with a new revision in hand are the states above changed: the
 * one that holds the link first, then, for a nested link, each enclosing level from the inside
 * out. The repository's staged anchor is written last, after the states it leads to are stored.
 */
#include "revision/commit/link_scoped_commit.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/commit/commit_progress.h"
#include "revision/commit/finish_commit.h"
#include "revision/commit/linked_repository_commit.h"
#include "revision/commit/patch_discard.h"
#include "revision/content/state_content_access.h"
#include "revision/link/found_link.h"
#include "revision/link/link_node.h"
#include "revision/link/linked_state_store.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "storage/write/event_observer.h"
#include "storage/write/write_tracker.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

CommitTraced nothing_staged_in_links() { return error_set::new_traced<CommitError>(error_set::NothingStaged{}); }

asio::awaitable<CommitResult<StateRef>> open_state(StateRepository& states, base::Address address) {
  auto opening = co_await deserialize_state(address, states);
  co_return forward_with<CommitError>(std::move(opening), [&] {
    return fmt::format("Failed to deserialize revision state {}", base::address32_to_hex_string(address));
  });
}

// The caller gets only the path in LinkPathNotFound; the reason the lookup failed is kept in the
// debug log alone.
CommitTraced link_not_found(const std::string& path, const error_set::Traced<error_set::LinkError>& error) {
  VESK_LOG_DEBUG("vesk_revision::errors", "No link at {}: {}", path, error_set::traced_to_string(error));
  return error_set::new_traced<CommitError>(error_set::LinkPathNotFound{path});
}

// The link at `path` in `state`; it may lie inside other linked repositories.
asio::awaitable<CommitResult<FoundLink>> link_at(const RepositoryRef& repository, const StateRef& state,
                                                 const std::string& path) {
  auto finding = co_await find_link(repository, state, repo_path_from_str(path));
  if (!finding) {
    // NotALink keeps its own error kind. Every other lookup failure is logged and becomes
    // LinkPathNotFound.
    if (finding.error().inner.kind() == error_set::ErrorKind::NotALink) {
      co_return std::unexpected(error_set::new_traced<CommitError>(error_set::NotALink{path}));
    }
    co_return std::unexpected(link_not_found(path, finding.error()));
  }
  co_return std::move(*finding);
}

// The links that lie above `path` in `state`, outermost first: the first is one of the
// repository's own links, each further one lies inside the repository the one before links.
asio::awaitable<CommitResult<std::vector<FoundLink>>> enclosing_links(const RepositoryRef& repository,
                                                                      const StateRef& state, const std::string& path) {
  std::vector<FoundLink> chain;
  // Looks up each proper prefix that ends before a slash, shortest first, which gives the
  // outermost-first order. For "a/b/c" the slashes are at 1 and 3, so "a" and "a/b" are looked up
  // and the full path is not. A path without a slash yields an empty chain.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    auto finding = co_await find_link(repository, state, repo_path_from_str(above));
    // NotALink means that this prefix is an ordinary part of the path, so the walk goes on. Any
    // other failure ends it, since a chain with a gap could not be re-pinned level by level.
    if (finding) {
      chain.push_back(std::move(*finding));
    } else if (finding.error().inner.kind() != error_set::ErrorKind::NotALink) {
      co_return std::unexpected(link_not_found(above, finding.error()));
    }
  }
  co_return chain;
}

// Points the link at `revision` in the state that holds it, whose repository is `owner`.
asio::awaitable<CommitResult<void>> pin_link(const RepositoryRef& owner, const FoundLink& link,
                                             base::Address revision) {
  // The link's node lives in a state of `owner`, so both changes go through the owner's
  // repository. Id and branch are passed on as the link has them; only the address is new. The
  // node is marked as staged only once the pin was updated.
  StateRepositoryRef states = repository_states(owner);
  auto updating = co_await update_link_node(link.state, *states, link.node, revision, link.record.address.id,
                                            link.entry.branch);
  VESK_CO_TRY_VOID(forward<CommitError>(std::move(updating), "Failed to update link pin"));
  auto marking = co_await set_node_staged_flags(link.state, *states, link.node, node_flags::Staged, true);
  co_return forward<CommitError>(std::move(marking), "Failed to mark link node as staged");
}

// Stores each enclosing linked repository's state, innermost first, as that repository's staged
// state, and points the link above it at it: the states that hold the committed link up to the
// repository's own staged state, which is the first link's holder.
asio::awaitable<CommitResult<void>> repin_enclosing(const CommitRequest& request, const std::vector<FoundLink>& chain,
                                                    StateRef holder) {
  // The counter is tested and then lowered, so the body sees size - 1 down to 0 and an empty chain
  // runs no step. With two enclosing links, level 1 belongs to the repository chain[0] links and
  // level 0 to the requesting repository.
  for (size_t level = chain.size(); level-- > 0;) {
    const FoundLink& enclosing = chain[level];
    const RepositoryRef& owner = level == 0 ? request.repository : chain[level - 1].linked;
    // A state staged before stays on the revision it was staged on.
    const base::Address base =
        state_revision_number(*holder) == 0 ? state_parent(*holder) : enclosing.record.address.address;
    LinkedStateChange change{enclosing.record.address.id, holder, base, enclosing.state, enclosing.node,
                             enclosing.entry.branch};
    auto storing = co_await store_linked_state(owner, std::move(change));
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(storing), "Failed to update link pin"));
    auto marking = co_await set_node_staged_flags(enclosing.state, *repository_states(owner), enclosing.node,
                                                  node_flags::Staged, true);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(marking), "Failed to mark link node as staged"));
    // The state that holds this link now carries a new pin, so it is what the next level out has
    // to store. After level 0 it is chain.front().state, which the loop leaves unstored:
    // repin_link has checked that this is its own staged state and stores it itself.
    holder = enclosing.state;
  }
  co_return CommitResult<void>{};
}

// Points the link at the new revision in the state that holds it and, for a link inside other
// linked repositories, re-pins every level above it; then stores the parent's staged state.
asio::awaitable<CommitResult<void>> repin_link(const CommitRequest& request, StateRef staged, const FoundLink& link,
                                               base::Address revision) {
  // If the staged state itself holds the link, one pin is enough. Otherwise the link lies inside
  // another linked repository and every state between the two needs a new pin as well.
  if (link.state == staged) {
    VESK_CO_TRY_VOID(co_await pin_link(request.repository, link, revision));
    // Returns before the staged state is stored and the staged anchor written. The pin in `staged`
    // has been changed by then, while the nested case below returns before it touches any pin.
    if (request.switches.no_local_update) co_return CommitResult<void>{};
  } else {
    if (request.switches.no_local_update) co_return CommitResult<void>{};
    VESK_CO_TRY(chain, co_await enclosing_links(request.repository, staged, *request.link));
    // The outermost link must sit in the very state that is stored below, or the new pins would
    // end in a state that this function never stores. The test for an empty chain also guards
    // front() and back().
    if (chain.empty() || chain.front().state != staged) {
      co_return std::unexpected(error_set::new_traced<CommitError>(error_set::LinkPathNotFound{*request.link}));
    }
    // The innermost enclosing link mounts the repository whose state holds the committed link.
    // This pin must come before repin_enclosing, which stores that state first.
    VESK_CO_TRY_VOID(co_await pin_link(chain.back().linked, link, revision));
    VESK_CO_TRY_VOID(co_await repin_enclosing(request, chain, link.state));
  }
  StateRepositoryRef states = repository_states(request.repository);
  mark_state_header_dirty(*staged);
  // The anchor needs the address this store returns, so it can be written only afterwards; a
  // failed store leaves the anchor as it was.
  auto storing = co_await store_revision_state(staged, states);
  VESK_CO_TRY(address, forward<CommitError>(std::move(storing), "Failed to serialize parent state"));
  auto anchoring = co_await store_staged_anchor(request.repository, address);
  co_return forward<CommitError>(std::move(anchoring), "Failed to store staged anchor");
}

}  // namespace

asio::awaitable<CommitResult<base::Address>> commit_one_link(CommitRequest request, MetadataArrays arrays) {
  // request.link must hold a path here; it is read without a test.
  const std::string path = *request.link;
  StateRepositoryRef states = repository_states(request.repository);
  auto anchor = co_await load_current_anchor(request.repository);
  VESK_CO_TRY(current, forward<CommitError>(std::move(anchor), "Failed to deserialize current anchor"));
  VESK_CO_TRY(current_state, co_await open_state(*states, current.address));
  auto staged_anchor = co_await load_staged_anchor(request.repository);
  // A staged anchor that cannot be loaded, that is absent or that equals the current address all
  // count as nothing staged.
  if (!staged_anchor || !*staged_anchor || **staged_anchor == current.address) co_return std::unexpected(nothing_staged_in_links());
  VESK_CO_TRY(staged, co_await open_state(*states, **staged_anchor));

  VESK_CO_TRY(link, co_await link_at(request.repository, staged, path));
  auto committed_link = co_await link_at(request.repository, current_state, path);
  // Any failure here, NotALink included, is reported as a path not found: a link that is staged
  // but absent from the current revision cannot be committed on its own.
  if (!committed_link) co_return std::unexpected(error_set::new_traced<CommitError>(error_set::LinkPathNotFound{path}));
  // Equal pins mean that nothing was staged inside the link since the current revision.
  if (committed_link->record.address.address == link.record.address.address) co_return std::unexpected(nothing_staged_in_links());

  auto root = working_tree_path(*request.repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<CommitError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  const RepositoryRef linked = link.linked;
  StateRepositoryRef linked_states = repository_states(linked);
  // The staged pin is the address of the linked repository's state with its staged changes. The
  // steps below change this opened state in place.
  VESK_CO_TRY(linked_staged, co_await open_state(*linked_states, link.record.address.address));
  // A link that names no branch of its own commits to the branch of the current anchor.
  const base::Id16 branch = link.entry.branch == base::Id16{} ? current.branch : link.entry.branch;
  auto built = co_await write_revision_metadata(new_metadata_buffer(), linked, branch, request.message,
                                                std::move(arrays));
  VESK_CO_TRY(metadata, std::move(built));
  VESK_LOG_DEBUG(kCommitTarget, "Link-scoped commit: current {} staged {}",
                 base::address32_to_hex_string(committed_link->record.address.address),
                 base::address32_to_hex_string(link.record.address.address));
  // The path itself is not used. A mounted node that has no path in the linked state stops the
  // commit before that state is changed.
  auto resolving = co_await node_path_in_state(linked_staged, *linked_states, link.record.child);
  VESK_CO_TRY_VOID(forward<CommitError>(std::move(resolving), "Failed to resolve link source path"));
  // Has to run before the commit, because the rehash fails on any child that is still dirty. The
  // returned flag can be dropped, as the root is never reported for removal.
  VESK_CO_TRY_VOID(co_await patch_discard_dirty_nodes(linked, linked_states, linked_staged, kRootNode));

  storage::TrackerHandle tracker =
      request.stats ? storage::new_write_tracker_with_observer(storage::new_event_observer())
                    : storage::new_write_tracker();
  LinkedRepositoryCommit commit{*root / path, linked, linked_staged, metadata, std::make_shared<CommitProgress>(),
                                std::move(tracker), path, branch, link.record.child,
                                request.switches.no_local_update};
  // The registered uploads have ended when this returns, so the pin set below does not name a
  // revision whose content is still on its way.
  VESK_CO_TRY(revision, co_await commit_linked_repository_uploaded(std::move(commit)));
  // The pins can differ and the walk still record no change; that too is reported as nothing
  // staged.
  if (!revision) co_return std::unexpected(nothing_staged_in_links());
  // Read after the commit: linked_staged is the state the commit worked on, so it now describes
  // the new revision.
  const auto [parent, merge_parent] = state_parents(*linked_staged);
  send_commit_event(linked->repository_id(), branch, *revision, state_revision_number(*linked_staged), parent,
                    merge_parent);
  // The linked revision is already stored at this point, so an error from here is returned
  // although that revision exists.
  VESK_CO_TRY_VOID(co_await repin_link(request, std::move(staged), link, *revision));
  co_return *revision;
}

}  // namespace vesk::revision
