/*
 * Loads the current and staged states through the repository's anchors, and writes a new staged
 * state back in two steps, state first and anchor second. Lower-layer errors become MergeError
 * with a text naming the step.
 */
#include "revision/merge/merge_states.h"

#include <utility>

#include "revision/anchor/anchors.h"
#include "revision/state/store_state.h"

namespace vesk::revision {

using error_set::MergeError;

// The caller must keep the state repository alive until the awaitable finishes, as it is held by
// reference.
asio::awaitable<MergeResult<CurrentAndStagedStates>> load_merge_states(RepositoryRef repository,
                                                                       StateRepository& states) {
  RepositoryAnchors anchors(std::move(repository));
  auto loading = co_await load_current_and_staged_states(anchors, states);
  co_return forward<MergeError>(std::move(loading), "deserializing current and staged state");
}

asio::awaitable<MergeResult<StateRef>> load_staged_or_current(RepositoryRef repository, StateRepository& states) {
  VESK_CO_TRY(loaded, co_await load_merge_states(std::move(repository), states));
  if (loaded.staged) co_return std::move(*loaded.staged);
  co_return std::move(loaded.current);
}

asio::awaitable<MergeResult<base::Address>> store_staged_merge_state(RepositoryRef repository,
                                                                     StateRepositoryRef states, StateRef staged) {
  auto storing = co_await store_revision_state(std::move(staged), std::move(states));
  VESK_CO_TRY(address, forward<MergeError>(std::move(storing), "serializing staged state"));
  // The anchor needs the address from the first step. If storing the state fails, the anchor is
  // not touched; if this step fails, the state is already stored but the call reports an error.
  auto anchoring = co_await store_staged_anchor(std::move(repository), address);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(anchoring), "storing staged anchor"));
  co_return address;
}

}  // namespace vesk::revision
