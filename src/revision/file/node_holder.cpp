/*
 * Pairs a found node with the repository and state it must be read from, connecting to the linked
 * repository and loading its state only when the link's repository id differs from the given one.
 */
#include "revision/file/node_holder.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {

asio::awaitable<Result<NodeHolder, error_set::FileInfoError>> open_node_holder(RepositoryRef repository,
                                                                               StateRef state, NodeLink link) {
  if (link.repository_id == repository->repository_id()) co_return NodeHolder{std::move(repository), std::move(state)};
  RepositoryRef linked = co_await connect_repository_remote(repository, link.repository_id);
  StateRepositoryRef states = repository_states(linked);
  // The link's own state_address picks the linked revision; the caller's state plays no part in
  // it.
  auto opened = co_await deserialize_state(link.state_address, *states);
  VESK_CO_TRY(linked_state, forward<error_set::FileInfoError>(std::move(opened), "Failed deserializing revision state"));
  co_return NodeHolder{std::move(linked), std::move(linked_state)};
}

}  // namespace vesk::revision
