/*
 * Writes a staged state out as a new revision and returns its address. Parents are checked and
 * dirty nodes discarded first; then the files are stored and the tree rehashed, the metadata is
 * stored, and the result is compared with the current tree before history is woven and the state
 * serialized. The comparison has to follow the rehash because it relies on the new root hash.
 * Uploads run in the background under one tracker, which is awaited at the end whether or not the
 * writing succeeded.
 */
#include "revision/commit/commit_staged_tree.h"

#include "base/log/log.h"
#include "revision/commit/link_remounts.h"
#include "revision/commit/patch_discard.h"
#include "revision/commit/tree_root.h"
#include "revision/commit/weave_history.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "storage/write/event_observer.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

// Checks that the staged state builds on the current revision, and may rewrite its parents. With
// current revision C and staged parent B, force sets the parent to C and zeroes the merge parent
// and metadata address. Without force, B is accepted if the state is a merge whose other parent is
// C, or if it is a cherry-pick; otherwise the commit fails as stale.
CommitResult<void> check_parents(const StagedTreeCommit& commit) {
  State& staged = *commit.staged;
  const base::Address current = revision_state_address(*commit.current);
  if (state_parent(staged) == current) return {};
  if (commit.switches.force) {
    set_state_parent(staged, current);
    set_state_merge_parent(staged, base::Address{});
    set_state_metadata_address(staged, base::Address{});
    return {};
  }
  if (state_merge_parent(staged) == current && state_is_merge(staged)) {
    VESK_LOG_DEBUG(kCommitTarget, "Merge of divergent branch history, other parent is current revision");
    return {};
  }
  if (state_is_cherry_pick(staged)) {
    VESK_LOG_DEBUG(kCommitTarget, "Cherry-pick, other parent is empty");
    return {};
  }
  return std::unexpected(commit_internal("Staged state has stale parent"));
}

// Whether the staged tree holds nothing while the current revision never had a tree: the revision
// a new repository starts from has no root hash at all, yet holds the same empty tree.
asio::awaitable<CommitResult<bool>> empty_as_the_first(const StagedTreeCommit& commit, StateRepository& states,
                                                       const base::Address& current_hash) {
  // A current revision with a root hash settles the answer without loading a block. Otherwise the
  // staged tree counts as empty when node 0 of block 0 has no chain node as its child.
  if (current_hash != base::Address{}) co_return false;
  auto loaded = co_await get_node_block(commit.staged, states, 0);
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kStateBlockFailed));
  co_return !is_chain_node(block->read_node(0).child);
}

// Refuses a tree equal to the current one unless forced or a merge, cherry-pick or revert is pending.
asio::awaitable<CommitResult<void>> check_tree_changed(const StagedTreeCommit& commit, StateRepository& states) {
  auto staged_loaded = co_await load_tree(commit.staged, states);
  VESK_CO_TRY(staged_tree, forward<CommitError>(std::move(staged_loaded), "Failed to read revision tree data"));
  auto current_loaded = co_await load_tree(commit.current, states);
  VESK_CO_TRY(current_tree, forward<CommitError>(std::move(current_loaded), "Failed to read revision tree data"));
  // A pending operation passes before the hashes are compared, since it may be worth recording
  // even if the tree did not change. Both trees have been loaded by then, so a read failure still
  // ends the commit.
  if (state_has_merge_in_progress(*commit.staged)) co_return CommitResult<void>{};
  const base::Address staged_hash = tree_root_hash(staged_tree);
  const base::Address current_hash = tree_root_hash(current_tree);
  auto emptiness = co_await empty_as_the_first(commit, states, current_hash);
  VESK_CO_TRY(both_empty, std::move(emptiness));
  // Unequal hashes alone do not prove a change: a zero current hash differs from the hash of an
  // empty staged tree, yet both hold nothing, so that pair goes on to the checks below.
  if (staged_hash != current_hash && !both_empty) co_return CommitResult<void>{};
  // Reached only by trees that look equal. A remounted link counts as a change of its own, so it
  // is looked for before the commit is refused.
  auto remounting = co_await links_remounted(commit.staged, commit.current, states);
  VESK_CO_TRY(remounted, std::move(remounting));
  if (remounted) co_return CommitResult<void>{};
  if (commit.switches.force) {
    VESK_LOG_DEBUG(kCommitTarget, "Force commit of identical merkle tree");
    co_return CommitResult<void>{};
  }
  VESK_LOG_DEBUG(kCommitTarget, "Staged tree {} in revision {} is identical to current tree {} in revision {}",
                 base::address32_to_hex_string(staged_hash),
                 base::address32_to_hex_string(revision_state_address(*commit.staged)),
                 base::address32_to_hex_string(current_hash),
                 base::address32_to_hex_string(revision_state_address(*commit.current)));
  co_return std::unexpected(error_set::new_traced<CommitError>(error_set::NothingStaged{}));
}

// Everything that registers uploads with `tracker`; the caller awaits the tracker afterwards.
asio::awaitable<CommitResult<base::Address>> write_revision(const StagedTreeCommit& commit,
                                                            storage::TrackerHandle tracker) {
  if (!commit.repository->working_tree_root()) {
    co_return std::unexpected(error_set::new_traced<CommitError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  std::filesystem::path working_root = *commit.repository->working_tree_root();
  FragmentInputs inputs{commit.repository,    commit.staged, std::move(working_root),
                        commit.sub_location,  tracker,       commit.metadata,
                        commit.link_messages, commit.branch, commit.switches.no_local_update};
  inputs.mtimes = commit.mtimes;
  // The current revision is the new one's parent unless a merge, a cherry-pick or a revert gives
  // the staged state another.
  if (state_parent(*commit.staged) == revision_state_address(*commit.current)) inputs.parent = commit.current;
  // Must run before check_tree_changed, which compares the rehashed root. A commit refused there
  // has therefore already passed through the storing of its files.
  auto fragmented = co_await fragment_and_rehash_tree(std::move(inputs));
  VESK_CO_TRY_VOID(std::move(fragmented));

  // This moves the local handle only; commit_staged_tree keeps its own, through which it awaits
  // the metadata upload along with those of the files.
  ContentObjectStore tracked(state_content_access(commit.repository, std::move(tracker)));
  auto stored_metadata = co_await store_metadata_blob(tracked, *commit.metadata);
  VESK_CO_TRY(metadata_address, forward<CommitError>(std::move(stored_metadata), "Failed to write commit metadata"));
  set_state_metadata_address(*commit.staged, metadata_address);

  StateRepositoryRef states = repository_states(commit.repository);
  auto changed = co_await check_tree_changed(commit, *states);
  VESK_CO_TRY_VOID(std::move(changed));
  auto woven = co_await weave_history(states, commit.staged, commit.switches.no_local_update);
  VESK_CO_TRY_VOID(std::move(woven));
  // The merge flags may be cleared only after check_tree_changed has read them; cleared sooner, a
  // merge that leaves the tree unchanged would be refused as NothingStaged. The clearing precedes
  // the store so that the new revision is not itself marked as a merge in progress.
  clear_state_merge_flags(*commit.staged);
  clear_state_link_merge_address(*commit.staged);
  mark_state_header_dirty(*commit.staged);
  auto stored = co_await store_revision_state(commit.staged, states);
  co_return forward<CommitError>(std::move(stored), "Failed to serialize revision state");
}

}  // namespace

asio::awaitable<CommitResult<base::Address>> commit_staged_tree(StagedTreeCommit commit) {
  VESK_CO_TRY_VOID(check_parents(commit));
  StateRepositoryRef states = repository_states(commit.repository);
  auto discarded = co_await patch_discard_dirty_nodes(commit.repository, states, commit.staged, kRootNode);
  VESK_CO_TRY_VOID(std::move(discarded));
  storage::TrackerHandle tracker =
      commit.stats ? storage::new_write_tracker_with_observer(storage::new_event_observer())
                   : storage::new_write_tracker();
  auto written = co_await write_revision(commit, tracker);
  // Awaited before the write result is looked at, so that a failed write does not return while its
  // uploads are still running. If both failed, the write's error is the one reported; if only an
  // upload failed, the address is withheld, because the revision's content would be incomplete.
  auto uploaded = co_await storage::await_all(std::move(tracker));
  if (!written) co_return written;
  VESK_CO_TRY_VOID(forward<CommitError>(std::move(uploaded), "Background fragment upload task failed during commit"));
  co_return written;
}

}  // namespace vesk::revision
