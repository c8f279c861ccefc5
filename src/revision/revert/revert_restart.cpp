/*
 * Rebuilds a revert's difference from what the staged state and the reverted revision record, so
 * the caller supplies only the paths. Each step feeds the next: the pending check yields the
 * staged state, its metadata the reverted revision, that one its parent. `restart_merge` then does
 * the actual work, and any earlier failure returns before it is reached.
 */
#include "revision/revert/revert_restart.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/merge/merge_restart.h"
#include "revision/merge/merge_states.h"
#include "revision/merge/pending_merge.h"
#include "revision/revert/revert_changes.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"

namespace vesk::revision {

using error_set::MergeError;

asio::awaitable<MergeResult<void>> restart_pending_revert(RepositoryRef repository, std::vector<std::string> paths) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_merge_states(repository, *states));
  // With nothing staged the current state stands in, so the check below always has a state to
  // judge and the refusal comes from there.
  const StateRef staged_or_current = loaded.staged ? *loaded.staged : loaded.current;
  VESK_CO_TRY(staged, co_await expect_pending_merge(repository, staged_or_current, PendingMergeKind::Revert));
  auto metadata = co_await load_state_metadata(staged, *states);
  VESK_CO_TRY(fields, forward<MergeError>(std::move(metadata), "loading staged revision metadata"));
  auto loading = co_await deserialize_state(fields.reverted_from, *states);
  VESK_CO_TRY(reverted, forward<MergeError>(std::move(loading), "deserializing reverted-from state"));
  const base::Address base = revision_state_address(*reverted);
  const base::Address parent = state_parent(*reverted);
  const base::Address current = revision_state_address(*loaded.current);
  auto computing = co_await start_revert(repository, base, parent, current);
  VESK_CO_TRY(changes, forward<MergeError>(std::move(computing), "running diff3 for revert restart"));
  // The three addresses keep the roles `start_revert` had them in: base, source, target.
  MergeRestartInput input{staged,  base, parent, current, std::move(changes.changes), std::move(changes.conflicts),
                          std::move(paths), PendingMergeKind::Revert, false};
  co_return co_await restart_merge(std::move(repository), std::move(input));
}

}  // namespace vesk::revision
