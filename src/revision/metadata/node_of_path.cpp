/*
 * Looks a path up and accepts the node only if the lookup ended in the very state it began in.
 */
#include "revision/metadata/node_of_path.h"

#include <utility>

#include "revision/state/node_lookup.h"

namespace vesk::revision {

asio::awaitable<StateResult<std::optional<NodeId>>> node_of_path(StateRef state, StateRepositoryRef repository,
                                                                 std::string path) {
  auto finding = find_node_link(state, *repository, path);
  VESK_CO_TRY(link, co_await std::move(finding));
  if (link.node == 0 || link.node == 0xFFFFFFFFu) co_return std::optional<NodeId>();
  // Both parts are compared, because a node id has meaning only within one state of one
  // repository.
  if (link.repository_id != repository->repository_id() || link.state_address != revision_state_address(*state)) {
    co_return std::optional<NodeId>();
  }
  co_return std::optional<NodeId>(link.node);
}

}  // namespace vesk::revision
