/*
 * Picks the state that edits start from by reading the current anchor and then the staged one, and
 * resets an edited state's links before it is stored as staged.
 */
#include "revision/anchor/working_state.h"

#include <utility>

namespace vesk::revision {

asio::awaitable<AccessResult<WorkingStateAddresses>> load_working_state_addresses(RepositoryRef repository) {
  auto loading = load_current_anchor(repository);
  VESK_CO_TRY(current, co_await std::move(loading));
  auto staging = load_staged_anchor(std::move(repository));
  auto staged = co_await std::move(staging);
  WorkingStateAddresses addresses{current.address, current.address};
  if (staged && staged->has_value()) addresses.chosen = **staged;
  co_return addresses;
}

void prepare_staged_state(State& state, const WorkingStateAddresses& addresses, bool clear_metadata) {
  set_state_revision_number(state, 0);
  set_state_parent(state, addresses.current);
  // A state made from an already staged one keeps its merge parent, so a recorded merge survives
  // further edits.
  if (!addresses.from_current()) return;
  set_state_merge_parent(state, base::Address{});
  if (clear_metadata) set_state_metadata_address(state, base::Address{});
}

}  // namespace vesk::revision
