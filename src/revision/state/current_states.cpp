/*
 * Reads the working copy's anchors and opens the state behind each, current first, leaving the
 * staged one out when it adds nothing.
 */
#include "revision/state/current_states.h"

#include "revision/state/state_load.h"

namespace vesk::revision {

asio::awaitable<StateResult<CurrentAndStagedStates>> load_current_and_staged_states(
    StateAnchors& anchors, StateRepository& repository) {
  auto current_anchor = co_await anchors.load_current_anchor();
  if (!current_anchor) {
    auto boxed = error_set::into_boxed(std::move(current_anchor.error()));
    co_return std::unexpected(error_set::trace_error_with_message<error_set::StateError>(
        std::move(boxed.inner).into_source(), "Failed to deserialize anchor"));
  }
  VESK_CO_TRY(current, co_await deserialize_state(*current_anchor, repository));
  CurrentAndStagedStates states{std::move(current), std::nullopt};
  auto staged_anchor = co_await anchors.load_staged_anchor();
  // The tests run in order: the read failed, no anchor is set, or it equals the current one. Equal
  // addresses would only open the same state a second time.
  if (!staged_anchor || !*staged_anchor || **staged_anchor == *current_anchor) co_return states;
  VESK_CO_TRY(staged, co_await deserialize_state(**staged_anchor, repository));
  states.staged = std::move(staged);
  co_return states;
}

}  // namespace vesk::revision
