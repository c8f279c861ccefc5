/*
 * Finds the repository and state in which a reference is to be read, reusing the given pair where
 * it fits and connecting and opening only otherwise.
 */
#include "revision/state/node_ref.h"

#include "revision/state/state_load.h"

namespace vesk::revision {

asio::awaitable<StateResult<std::pair<StateRepositoryRef, StateRef>>> resolve_node_ref(
    NodeRef ref, StateRepositoryRef repository, StateRef state) {
  if (ref.node == -1) co_return std::pair{std::move(repository), std::move(state)};
  // Both must match: the same repository at another state address still takes the path below.
  if (ref.repository_id == repository->repository_id() &&
      ref.state_address == revision_state_address(*state)) {
    co_return std::pair{std::move(repository), std::move(state)};
  }
  VESK_CO_TRY(linked, co_await repository->connect_linked(ref.repository_id));
  VESK_CO_TRY(opened, co_await deserialize_state(ref.state_address, *linked));
  co_return std::pair{std::move(linked), std::move(opened)};
}

}  // namespace vesk::revision
