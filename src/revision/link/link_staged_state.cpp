/*
 * Brackets a link operation: the states are loaded, the caller edits the staged one, and storing
 * it sets its parent, writes it and then records its address in the staged anchor. The anchor
 * comes last, so it is not pointed at a state whose write failed.
 */
#include "revision/link/link_staged_state.h"

#include <source_location>
#include <utility>

#include "revision/anchor/anchors.h"
#include "revision/state/current_states.h"
#include "revision/state/store_state.h"

namespace vesk::revision {

using error_set::LinkError;

asio::awaitable<LinkResult<LinkStates>> load_link_states(RepositoryRef repository, StateRepository& states) {
  RepositoryAnchors anchors(std::move(repository));
  auto loading_call = load_current_and_staged_states(anchors, states);
  auto loading = co_await std::move(loading_call);
  if (!loading) co_return std::unexpected(into_link_error(std::move(loading.error())));
  StateRef current = loading->current;
  // With nothing staged, the current state serves as the one to edit.
  StateRef staged = loading->staged ? *loading->staged : current;
  co_return LinkStates{std::move(current), std::move(staged)};
}

asio::awaitable<LinkResult<base::Address>> store_link_staged_state(RepositoryRef repository, StateRef staged,
                                                                   StateRepositoryRef states, const StateRef& current,
                                                                   std::string_view anchor_context) {
  // Read before `staged` is changed or stored, because both may be the same state.
  const base::Address current_address = revision_state_address(*current);
  set_state_parent(*staged, current_address);
  // Equal addresses mean the edits began from the current revision itself. Its merge parent and
  // metadata describe that revision, so they are cleared and not carried into the staged state.
  if (revision_state_address(*staged) == current_address) {
    set_state_merge_parent(*staged, base::Address{});
    set_state_metadata_address(*staged, base::Address{});
  }
  auto storing_call = store_revision_state(staged, std::move(states));
  auto storing = co_await std::move(storing_call);
  VESK_CO_TRY(address, forward<LinkError>(std::move(storing), "Failed to serialize state"));
  auto anchoring_call = store_staged_anchor(std::move(repository), address);
  auto anchoring = co_await std::move(anchoring_call);
  if (!anchoring) {
    // An empty context passes the anchor error on without an added message.
    if (anchor_context.empty()) co_return std::unexpected(into_link_error(std::move(anchoring.error())));
    co_return std::unexpected(error_set::forward_failure<LinkError>(std::move(anchoring.error()), anchor_context,
                                                                    std::source_location::current()));
  }
  co_return address;
}

}  // namespace vesk::revision
