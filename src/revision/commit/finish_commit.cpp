/*
 * Does the bookkeeping that follows a stored revision, then announces it with an event. With local
 * updates on, the branch head is written first, then the current anchor, then the staged anchor,
 * and for some merges the branch's last-sync value. A failure in one of the first three steps
 * returns at once, keeping what was already written and sending no event. The steps share the
 * committed state object, which may be turned into the next staged state on the way.
 */
#include "revision/commit/finish_commit.h"

#include <cstring>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_marks.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

// Both arrays must have the same N, so an id or address whose size differs from the event field's
// fails to compile.
template <size_t N>
void copy_bytes(uint8_t (&out)[N], const std::array<uint8_t, N>& in) {
  std::memcpy(out, in.data(), N);
}

// Keeps the dirty nodes left in the committed state as a new staged state on the new revision, or
// clears the staged anchor.
asio::awaitable<CommitResult<void>> settle_staged_anchor(const FinishedCommit& commit) {
  StateRepositoryRef states = repository_states(commit.repository);
  auto found = co_await find_dirty_child(commit.committed, *states, kRootNode);
  VESK_CO_TRY(dirty, forward<CommitError>(std::move(found), "Failed deserializing state node block"));
  if (!dirty) {
    const base::Address cleared{};
    static_cast<void>(co_await store_staged_anchor(commit.repository, cleared));
    co_return CommitResult<void>{};
  }
  VESK_LOG_DEBUG(kCommitTarget, "Dirty nodes remain after commit, preserving in new staged anchor");
  State& state = *commit.committed;
  // The committed state object itself becomes the staged one: the new revision is its parent, and
  // its number, merge parent and metadata address are reset. After this it no longer describes the
  // revision just written.
  set_state_parent(state, commit.revision);
  set_state_revision_number(state, 0);
  set_state_merge_parent(state, base::Address{});
  set_state_metadata_address(state, base::Address{});
  mark_state_header_dirty(state);
  auto stored = co_await store_revision_state(commit.committed, states);
  VESK_CO_TRY(staged, forward<CommitError>(std::move(stored), "Failed to serialize staged revision state"));
  auto anchored = co_await store_staged_anchor(commit.repository, staged);
  co_return forward<CommitError>(std::move(anchored), "Failed to serialize staged anchor");
}

}  // namespace

void send_commit_event(const base::Id16& repository, const base::Id16& branch, const base::Address& revision,
                       uint64_t number, const base::Address& parent, const base::Address& merge_parent) {
  VeskRevisionCommitEventData data{};
  copy_bytes(data.repository.bytes, repository.bytes);
  copy_bytes(data.branch.bytes, branch.bytes);
  copy_bytes(data.revision.bytes, revision.bytes);
  data.revision_number = number;
  copy_bytes(data.parent.bytes, parent.bytes);
  copy_bytes(data.merge_parent.bytes, merge_parent.bytes);
  base::send_call_event_data(VESK_EVENT_REVISION_COMMITTED, data);
}

asio::awaitable<CommitResult<void>> finish_commit(FinishedCommit commit) {
  // Number and parents are read before anything else because settling the staged anchor may
  // overwrite them in this same state; read later, the event could report number 0 and the new
  // revision as its own parent.
  const uint64_t number = state_revision_number(*commit.committed);
  const auto [parent, merge_parent] = state_parents(*commit.committed);
  // The commit cleared the merge flag before storing, so a merge shows by its merge parent.
  const bool merge = merge_parent != base::Address{};
  if (!commit.no_local_update) {
    auto head = co_await store_branch_head(commit.repository, commit.branch, commit.revision, false);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(head), "Failed to store current branch latest"));
    auto anchored = co_await store_current_anchor(commit.repository, commit.revision);
    VESK_CO_TRY_VOID(forward<CommitError>(std::move(anchored), "Failed to serialize current revision anchor"));
    auto settled = co_await settle_staged_anchor(commit);
    VESK_CO_TRY_VOID(std::move(settled));
    // Holds when the previous local revision went in as the merge parent. With previous L and a
    // new revision whose parent is R and merge parent L, R is recorded as the last sync.
    if (merge && merge_parent == revision_state_address(*commit.previous)) {
      const BranchValueWrite last_sync{commit.branch, parent};
      co_await store_branch_last_sync(commit.repository, last_sync);
    }
  }
  // Sent with no_local_update too, since the revision exists either way.
  send_commit_event(commit.repository->repository_id(), commit.branch, commit.revision, number, parent,
                    merge_parent);
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
