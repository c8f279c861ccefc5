/*
 * Commits a mounted repository through a fixed order of steps that all work on one in-memory state
 * and stop at the first error. An empty journal after the tree walk ends the commit before
 * anything is hashed. Otherwise the directory hashes, the tree root and the delta block follow,
 * and then finish_linked_commit stores the state and moves the branch head. The uploaded variant
 * wraps all this and waits for the tracker.
 */
#include "revision/commit/linked_repository_commit.h"

#include <memory>
#include <utility>

#include "base/log/log.h"
#include "revision/branch/branch_heads.h"
#include "revision/commit/fragment_and_rehash.h"
#include "revision/commit/rehash_directory.h"
#include "revision/commit/tree_root.h"
#include "revision/commit/weave_history.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_header.h"
#include "revision/state/store_state.h"
#include "storage/write/write_tracker.h"

namespace vesk::revision {

using error_set::CommitError;

asio::awaitable<CommitResult<base::Address>> finish_linked_commit(const LinkedRepositoryCommit& commit,
                                                                  StateRepositoryRef states) {
  State& state = *commit.state;
  // Built on the commit's tracker, so the metadata upload is waited for together with the others.
  ContentObjectStore tracked(state_content_access(commit.linked, commit.tracker));
  auto stored_metadata = co_await store_metadata_blob(tracked, *commit.metadata);
  VESK_CO_TRY(metadata_address, forward<CommitError>(std::move(stored_metadata), "Failed to write commit metadata"));
  set_state_metadata_address(state, metadata_address);

  auto woven = co_await weave_history(states, commit.state, commit.no_local_update);
  VESK_CO_TRY_VOID(std::move(woven));
  // The pending merge is cleared before the store, so the new revision does not itself look like
  // an unfinished merge.
  clear_state_merge_flags(state);
  clear_state_link_merge_address(state);
  mark_state_header_dirty(state);

  auto stored = co_await store_revision_state(commit.state, states);
  VESK_CO_TRY(revision, forward<CommitError>(std::move(stored), "Failed to serialize revision state"));
  // The head takes the address the store returned and is moved last, so a failed store leaves the
  // branch on its former revision.
  if (!commit.no_local_update) {
    auto head = co_await store_branch_head(commit.linked, commit.branch, revision, false);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(head), "Failed to store current branch latest"));
  }
  co_return revision;
}

asio::awaitable<CommitResult<std::optional<base::Address>>> commit_linked_repository(LinkedRepositoryCommit commit) {
  StateRepositoryRef states = repository_states(commit.linked);
  CommitRecords records;
  records.progress = commit.progress;
  // Messages given per link name links of the committing repository only, never nested ones.
  CommitTree tree{commit.linked,  states,          commit.state,
                  records,        commit.tracker,  commit.metadata,
                  std::make_shared<const LinkMessages>(), commit.branch, commit.no_local_update};
  // The walk begins at the mounted node, which need not be the root of the linked state.
  WalkedDirectory start{commit.mounted, commit.repository_path, commit.working_path};
  auto changed = co_await store_tree_changes(tree, std::move(start), false);
  VESK_CO_TRY_VOID(std::move(changed));
  if (records.journal->entries().empty()) {
    VESK_LOG_DEBUG(kCommitTarget, "Link is unchanged, skipping rehash");
    co_return std::optional<base::Address>{};
  }
  // Starts at the root and not at the mounted node, since directories above that node change their
  // hashes too. It must follow the walk: a leaf still marked dirty or staged makes it fail.
  auto rehashed = co_await rehash_directory(commit.state, states, kRootNode);
  VESK_CO_TRY_VOID(std::move(rehashed));
  auto rooted = co_await set_state_tree_root(commit.state, states);
  VESK_CO_TRY_VOID(std::move(rooted));
  auto delta = co_await write_delta_block(tree);
  VESK_CO_TRY_VOID(std::move(delta));
  auto finished = co_await finish_linked_commit(commit, std::move(states));
  VESK_CO_TRY(revision, std::move(finished));
  co_return std::optional<base::Address>{revision};
}

asio::awaitable<CommitResult<std::optional<base::Address>>> commit_linked_repository_uploaded(
    LinkedRepositoryCommit commit) {
  // The handle is copied out first because `commit` is moved away on the next line.
  storage::TrackerHandle tracker = commit.tracker;
  auto committed = co_await commit_linked_repository(std::move(commit));
  // Waited for even if the commit failed, so that no registered upload is left running. Only then
  // are the results looked at, the commit's own error first.
  auto uploaded = co_await storage::await_all(std::move(tracker));
  if (!committed) co_return committed;
  VESK_CO_TRY_VOID(forward<CommitError>(std::move(uploaded), "Background fragment upload task failed during commit"));
  co_return committed;
}

}  // namespace vesk::revision
