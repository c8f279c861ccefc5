/*
 * Writes an edited state to the store and then records it in the staged anchor, doing nothing when
 * the state's header is not dirty.
 */
#include "revision/dependency/dependency_staged_state.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/state/store_state.h"

namespace vesk::revision {

asio::awaitable<DependencyResult<void>> store_staged_dependency_state(RepositoryRef repository, StateRef state,
                                                                      WorkingStateAddresses addresses) {
  if (!state_header_is_dirty(*state)) co_return DependencyResult<void>{};
  // Has to precede the store, so that the serialized state includes these changes.
  prepare_staged_state(*state, addresses, false);
  auto storing = store_revision_state(state, repository_states(repository));
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(address, forward<error_set::DependencyError>(std::move(stored), "serializing state"));
  // Comes last because it needs the stored state's address; a failed store returns before the
  // anchor is touched.
  auto anchoring = store_staged_anchor(std::move(repository), address);
  auto anchored = co_await std::move(anchoring);
  co_return forward<error_set::DependencyError>(std::move(anchored), "flushing stores and serializing staged anchor");
}

}  // namespace vesk::revision
