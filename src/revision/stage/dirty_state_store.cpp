/*
 * Brackets a marking: load_dirty_states gives the states to work on, and store_dirty_state writes
 * the result. With nothing staged both refs name one state object, so a mark made through one is
 * seen through the other. The current revision's address is therefore carried along as a value,
 * taken before any marking.
 */
#include "revision/stage/dirty_state_store.h"

#include <utility>

#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/state/current_states.h"
#include "revision/state/store_state.h"

namespace vesk::revision {

using error_set::FileDirtyError;

asio::awaitable<DirtyResult<DirtyStates>> load_dirty_states(RepositoryRef repository) {
  RepositoryAnchors anchors(repository);
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_current_and_staged_states(anchors, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(both, forward<FileDirtyError>(std::move(loaded), "Failed to deserialize revision state"));
  StateRef staged = both.staged ? *both.staged : both.current;
  const base::Address current_address = revision_state_address(*both.current);
  // The staged ref has been copied and the address read by now; both need both.current before it
  // is moved from.
  co_return DirtyStates{std::move(both.current), std::move(staged), current_address};
}

asio::awaitable<DirtyResult<base::Address>> store_dirty_state(RepositoryRef repository, DirtyStates states,
                                                              bool anchor_always) {
  set_state_revision_number(*states.staged, 0);
  set_state_parent(*states.staged, states.current_address);
  // Equal addresses mean the state was loaded as the current revision, so the merge parent and
  // metadata it carries belong to that revision and not to its new child. A state that was staged
  // already keeps its own.
  if (revision_state_address(*states.staged) == states.current_address) {
    set_state_merge_parent(*states.staged, base::Address{});
    set_state_metadata_address(*states.staged, base::Address{});
  }
  auto storing = store_revision_state(states.staged, repository_states(repository));
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(address, forward<FileDirtyError>(std::move(stored), "Failed to serialize staged revision state"));
  if (anchor_always || address != states.current_address) {
    auto anchoring = store_staged_anchor(repository, address);
    auto anchored = co_await std::move(anchoring);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(anchored), "Failed to serialize staged anchor"));
  }
  co_return address;
}

}  // namespace vesk::revision
