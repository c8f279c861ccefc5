/*
 * Turns a repository's staged state into a new revision and then commits its pending layers, or
 * hands the whole request to the link or layer commit when one is named. The main path settles
 * which state is staged, checks the branch head, builds the metadata and saves the dirty paths and
 * parents, all before the tree commit changes that state. Only after the new revision is finished
 * are file times written and dirty paths marked again. The layers come last and reuse the metadata
 * built for the repository.
 */
#include "revision/commit/commit_staged_revision.h"

#include <memory>

#include <fmt/core.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/commit/finish_commit.h"
#include "revision/commit/layer_commits.h"
#include "revision/commit/link_scoped_commit.h"
#include "revision/commit/merge_carry.h"
#include "revision/commit/patch_discard.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

CommitTraced nothing_staged() { return error_set::new_traced<CommitError>(error_set::NothingStaged{}); }

asio::awaitable<CommitResult<StateRef>> open_state(StateRepositoryRef states, base::Address address) {
  auto loaded = co_await deserialize_state(address, *states);
  co_return forward_with<CommitError>(std::move(loaded), [&] {
    return fmt::format("Failed to deserialize revision state {}", base::address32_to_hex_string(address));
  });
}

// The staged address, or the current one when force or a pending layer lets an empty commit go on.
asio::awaitable<CommitResult<base::Address>> staged_address(const CommitRequest& request, const Anchor& current,
                                                            bool layers_pending) {
  // A staged anchor that fails to load is handled like an absent one: the call ends with
  // NothingStaged, or falls back to the current address when force or pending layers allow it.
  // With current A and staged A, a plain commit is refused, while one with a pending layer gets A
  // back, and the caller then skips the tree commit.
  auto loaded = co_await load_staged_anchor(request.repository);
  const bool may_go_on = request.switches.force || layers_pending;
  base::Address staged = current.address;
  if (loaded && *loaded) {
    staged = **loaded;
  } else if (!may_go_on) {
    co_return std::unexpected(nothing_staged());
  }
  if (!may_go_on && staged == current.address) co_return std::unexpected(nothing_staged());
  VESK_LOG_DEBUG(kCommitTarget, "Commit staged revision: {}", base::address32_to_hex_string(staged));
  co_return staged;
}

// Refuses the commit when the branch has moved past the revision the working copy is on. With
// current revision A, a head of A passes and a head of B gives BranchAdvanced. A head that is zero
// or cannot be loaded passes too, and force skips the check.
asio::awaitable<CommitResult<void>> check_branch_head(const CommitRequest& request, const Anchor& current) {
  if (request.switches.force) co_return CommitResult<void>{};
  auto loaded = co_await load_branch_head(request.repository, current.branch);
  const base::Address head = loaded ? *loaded : base::Address{};
  if (head != base::Address{} && head != current.address) {
    co_return std::unexpected(error_set::new_traced<CommitError>(error_set::BranchAdvanced{}));
  }
  co_return CommitResult<void>{};
}

// Marks the working tree's dirty paths again, then applies what a merge carried across.
asio::awaitable<CommitResult<void>> carry_dirty_tracking(const CommitRequest& request, std::vector<std::string> dirty,
                                                         base::Address parent, base::Address merge_parent) {
  if (!dirty.empty() && request.apply_dirty_paths) {
    auto applied = co_await request.apply_dirty_paths(request.repository, std::move(dirty));
    VESK_CO_TRY_VOID(forward(std::move(applied), "Failed to re-apply dirty paths after commit"));
  }
  // The carry is looked up by the two parents the staged state had before the commit. It is
  // consumed even when the request has no applier, in which case its paths are dropped.
  auto consumed = co_await consume_merge_carry(request.repository, parent, merge_parent);
  VESK_CO_TRY(carried, forward(std::move(consumed), "Failed reading merge dirty-tracking carry"));
  if (carried.empty() || !request.apply_dirty_paths) co_return CommitResult<void>{};
  auto applied = co_await request.apply_dirty_paths(request.repository, std::move(carried));
  co_return forward(std::move(applied), "Failed to apply merge dirty-tracking carry");
}

// The repository's own commit; the address of its new revision, or the current one when only
// layers are to be committed.
asio::awaitable<CommitResult<base::Address>> commit_repository(const CommitRequest& request, MetadataArrays arrays,
                                                               const LayerPlan& layers, MetadataRef& metadata) {
  const RepositoryRef& repository = request.repository;
  auto anchor_loaded = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<CommitError>(std::move(anchor_loaded), "Failed to deserialize current revision anchor"));
  auto staged_found = co_await staged_address(request, current, layers.pending);
  VESK_CO_TRY(staged_at, std::move(staged_found));
  auto head_checked = co_await check_branch_head(request, current);
  VESK_CO_TRY_VOID(std::move(head_checked));

  StateRepositoryRef states = repository_states(repository);
  auto staged_opened = co_await open_state(states, staged_at);
  VESK_CO_TRY(staged, std::move(staged_opened));
  auto current_opened = co_await open_state(states, current.address);
  VESK_CO_TRY(current_state, std::move(current_opened));
  auto prepared = co_await prepare_revision_metadata(staged, repository, current.branch, request.message, std::move(arrays));
  VESK_CO_TRY(built, std::move(prepared));
  // Handed out before the tree commit is decided on, so that the layers get this metadata even
  // when the repository itself gains no revision.
  metadata = built;
  // The paths must be collected now: the tree commit works on this same staged state and clears
  // the dirty marks of the files it commits.
  auto collected = co_await collect_repository_dirty_paths(staged, states, *repository, StagedDirtyPaths::Skip);
  VESK_CO_TRY(dirty, forward(into_commit_error(std::move(collected)), "Failed collecting dirty paths from staged state"));
  VESK_LOG_DEBUG(kCommitTarget, "Collected {} dirty paths", dirty.size());
  // The parents are read before the tree commit because a forced one may overwrite the parent and
  // clear the merge parent, and the merge carry is looked up by the old pair.
  const auto [parent, merge_parent] = state_parents(*staged);
  auto discarded = co_await patch_discard_dirty_nodes(repository, states, staged, kRootNode);
  VESK_CO_TRY_VOID(std::move(discarded));

  base::Address result = current.address;
  // Equal addresses mean there is no tree to commit. This happens with pending layers, and also
  // with force when nothing is staged, so force alone does not make a new revision here and the
  // current address is returned.
  if (staged_at != current.address) {
    VESK_LOG_DEBUG(kCommitTarget, "Committing revision, current revision {}, staged revision {}",
                   base::address32_to_hex_string(current.address), base::address32_to_hex_string(staged_at));
    StagedTreeCommit commit{repository, current_state, staged, metadata,
                            std::make_shared<const LinkMessages>(request.link_messages), current.branch,
                            std::nullopt, request.stats, request.switches};
    if (!request.switches.no_local_update) commit.mtimes = std::make_shared<CommittedMtimes>();
    // The commit record is moved into the call below, so this second reference keeps the collected
    // file times reachable afterwards. It is null under no_local_update, and then no times are
    // written.
    const CommittedMtimesRef mtimes = commit.mtimes;
    auto committed = co_await commit_staged_tree(std::move(commit));
    VESK_CO_TRY(revision, std::move(committed));
    result = revision;
    FinishedCommit finished{repository, staged, current_state, revision, current.branch,
                            request.switches.no_local_update};
    auto finish = co_await finish_commit(std::move(finished));
    VESK_CO_TRY_VOID(std::move(finish));
    // Only now do the files' nodes in the working copy's states hold the content just stored.
    if (mtimes) co_await write_committed_mtimes(repository, *mtimes);
    if (request.emit_metadata) request.emit_metadata(*metadata);
  }
  // Without local updates the dirty paths are not marked again and the merge carry is left
  // unconsumed.
  if (request.switches.no_local_update) co_return result;
  auto carried = co_await carry_dirty_tracking(request, std::move(dirty), parent, merge_parent);
  VESK_CO_TRY_VOID(std::move(carried));
  co_return result;
}

asio::awaitable<CommitResult<base::Address>> commit_with_layers(CommitRequest request, MetadataArrays arrays) {
  // The plan is made before the repository's commit because pending layers decide whether an empty
  // commit may go on. It is lent to that commit and moved to the layer commits only once that has
  // succeeded.
  LayerPlan layers = co_await plan_layer_commits(request.repository);
  MetadataRef metadata;
  auto committed = co_await commit_repository(request, std::move(arrays), layers, metadata);
  VESK_CO_TRY(result, std::move(committed));
  if (!metadata) metadata = std::make_shared<const MetadataBlob>();
  auto layered = co_await commit_pending_layers(request, std::move(layers), metadata);
  VESK_CO_TRY_VOID(std::move(layered));
  co_return result;
}

}  // namespace

asio::awaitable<CommitResult<base::Address>> commit_staged_revision(CommitRequest request, MetadataArrays arrays) {
  // A link takes precedence: when both a link and a layer are set, the request goes to the link
  // commit.
  if (request.link) {
    auto linked = co_await commit_one_link(std::move(request), std::move(arrays));
    co_return linked;
  }
  if (request.layer) {
    auto layered = co_await commit_one_layer(std::move(request), std::move(arrays));
    co_return layered;
  }
  auto committed = co_await commit_with_layers(std::move(request), std::move(arrays));
  co_return committed;
}

asio::awaitable<CommitResult<base::Address>> commit_with_arrays(CommitRequest request) {
  MetadataArrays none;
  auto committed = co_await commit_staged_revision(std::move(request), std::move(none));
  co_return committed;
}

}  // namespace vesk::revision
