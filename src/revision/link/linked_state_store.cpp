/*
 * Writes the changed linked state into the linked repository first and only then re-points the
 * host's link node, because the node needs the address which that write returns. A failed write
 * therefore returns with the link node not yet updated.
 */
#include "revision/link/linked_state_store.h"

#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/link/link_node.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/store_state.h"

namespace vesk::revision {

asio::awaitable<LinkResult<base::Address>> store_linked_state(RepositoryRef host, LinkedStateChange change) {
  // Taken before `host` is moved into the connect call.
  StateRepositoryRef host_states = repository_states(host);
  RepositoryRef linked = co_await connect_repository_remote(std::move(host), change.linked_id);
  // Parent and number are set before the store so that the written state carries them.
  set_state_parent(*change.linked_state, change.base);
  set_state_revision_number(*change.linked_state, 0);
  auto storing = co_await store_revision_state(change.linked_state, repository_states(linked));
  VESK_CO_TRY(address, forward<error_set::LinkError>(std::move(storing), change.store_failure));
  auto updating = co_await update_link_node(change.host_state, *host_states, change.link_node, address,
                                            change.linked_id, change.branch);
  VESK_CO_TRY_VOID(forward<error_set::LinkError>(std::move(updating), "Failed to update link"));
  co_return address;
}

}  // namespace vesk::revision
