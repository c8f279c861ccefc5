/*
 * Drives a revert from a resolved revision to a staged result, reporting its progress as events.
 * Everything is loaded and both refusal checks pass before the begin event goes out; then the
 * difference is computed, applied and announced, and conflicts are reported last. Each step
 * returns its error at once, so later steps can rely on the earlier ones having succeeded.
 */
#include "revision/revert/revision_revert.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/merge/merge_application.h"
#include "revision/merge/merge_conflict_report.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_states.h"
#include "revision/merge/pending_merge.h"
#include "revision/realize/realize_progress.h"
#include "revision/revert/revert_changes.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// The copy lengths come from the event's fields, so the id and the address must hold at least that
// many bytes.
void send_revert_begin(const base::Id16& branch, const base::Address& revision, uint64_t number) {
  VeskRevisionRevertBeginEventData data{};
  std::memcpy(data.branch.bytes, branch.bytes.data(), sizeof data.branch.bytes);
  std::memcpy(data.revision.bytes, revision.bytes.data(), sizeof data.revision.bytes);
  data.revision_number = number;
  base::send_call_event_data(VESK_EVENT_REVISION_REVERT_BEGIN, data);
}

void send_revert_applied(const AppliedMerge& applied, bool conflicts) {
  VeskRevisionRevertAppliedEventData data{};
  data.realization = snapshot_realize_progress(*applied.progress);
  std::memcpy(data.staged_state.bytes, applied.staged_address.bytes.data(), sizeof data.staged_state.bytes);
  data.conflicts = conflicts ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_REVISION_REVERT_APPLIED, data);
}

}  // namespace

asio::awaitable<MergeResult<PreparedRevert>> start_revision_revert(RepositoryRef repository,
                                                                   base::Address reverted) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_merge_states(repository, *states));
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current_anchor, forward<MergeError>(std::move(anchor), "deserializing current and staged state"));
  const base::Address current = revision_state_address(*loaded.current);
  // The revert's commit has the current revision as its only parent. The carry is recorded by the
  // application, once the working tree has let the revert through.
  VESK_CO_TRY(carry, co_await collect_merge_dirty_tracking(repository, loaded.staged, current, base::Address{}));
  // Checked before the begin event, so a revert refused here has announced nothing; the carry
  // collected above is simply dropped.
  VESK_CO_TRY_VOID(co_await expect_no_pending_merge(repository));
  auto loading = co_await deserialize_state(reverted, *states);
  VESK_CO_TRY(reverted_state, forward<MergeError>(std::move(loading), "deserializing source state"));
  const uint64_t number = state_revision_number(*reverted_state);
  const base::Address base = revision_state_address(*reverted_state);
  // With revision 5 reverted while 9 is current, base is 5, source 4 and target 9: a file added in
  // 5 is missing from 4, so the source side deletes it.
  const base::Address parent = state_parent(*reverted_state);
  VESK_LOG_INFO(kRevisionRevertTarget, "Starting revert of revision {}", base::address32_to_hex_string(base));
  // A failure after this point returns without an applied event, so a begin event does not promise
  // one.
  send_revert_begin(current_anchor.branch, base, number);
  auto computing = co_await start_revert(repository, base, parent, current);
  VESK_CO_TRY(changes, forward<MergeError>(std::move(computing), "running diff3 for revert"));
  // Copied because the application input takes the conflicts by move on the next line, while the
  // report needs them afterwards.
  std::vector<NodeChangePair> reported = changes.conflicts;
  MergeApplicationInput input{std::move(changes.changes), std::move(changes.conflicts), base, parent, current,
                              current_anchor.branch, false, PendingMergeKind::Revert, false, std::move(carry)};
  VESK_CO_TRY(applied, co_await apply_merge_result(repository, std::move(input)));
  // Read from the staged state after the application, not from `reported`, which holds the pairs
  // as they were before it.
  const bool conflicts = state_has_conflicts(*applied.staged);
  send_revert_applied(applied, conflicts);
  if (conflicts) {
    co_await report_merge_conflicts(repository, applied.staged, std::move(reported), PendingMergeKind::Revert);
  }
  // Conflicts are not an error: the call succeeds with the flag set, and the caller must look at
  // it before committing.
  co_return PreparedRevert{applied.staged, applied.staged_address, conflicts};
}

}  // namespace vesk::revision
