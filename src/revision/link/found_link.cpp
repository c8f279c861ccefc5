/*
 * Resolves a path to a link node and gathers what a caller needs to work on that link. Resolution
 * may end in another repository than the one it started in, so the state holding the node is
 * settled first, and the node and its list entry are both read from that state. The linked
 * repository's context is opened only once the node has proved to be a link.
 */
#include "revision/link/found_link.h"

#include <string>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

// The state named by `found`: `state` itself, or a state of the linked repository it crossed into.
asio::awaitable<LinkResult<std::pair<StateRef, StateRepositoryRef>>> holding_state(RepositoryRef repository,
                                                                                    StateRef state,
                                                                                    NodeLink found) {
  // No second state is loaded when the resolved node lies in the given state or in the same
  // repository. Otherwise the other repository is connected and its state is read through that
  // repository's own store.
  if (found.state_address == revision_state_address(*state) || found.repository_id == repository->repository_id()) {
    co_return std::pair{std::move(state), repository_states(repository)};
  }
  RepositoryRef holder = co_await connect_repository_remote(std::move(repository), found.repository_id);
  StateRepositoryRef states = repository_states(holder);
  auto opening = co_await deserialize_state(found.state_address, *states);
  VESK_CO_TRY(opened, forward<LinkError>(std::move(opening), "Failed deserializing state"));
  co_return std::pair{std::move(opened), std::move(states)};
}

}  // namespace

asio::awaitable<LinkResult<FoundLink>> find_link(RepositoryRef repository, StateRef state, RepoPath path) {
  StateRepositoryRef host_states = repository_states(repository);
  auto resolving = co_await find_node_link(state, *host_states, path.text());
  VESK_CO_TRY(found, forward<LinkError>(std::move(resolving), "Invalid path"));
  // A root node cannot be a link, so a path that resolves to one is refused in the same way as a
  // path with nothing there.
  if (found.node == kRootNode || found.node == kNoNode) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::InvalidPath{std::string(path.text())}));
  }
  auto holding = co_await holding_state(repository, state, found);
  VESK_CO_TRY(holder, std::move(holding));
  auto [holder_state, holder_states] = std::move(holder);
  // Node ids have meaning only within their own state, so `found.node` must be read from the
  // holding state and not from the one passed in.
  auto read = co_await read_node_in_state(holder_state, *holder_states, found.node);
  VESK_CO_TRY(record, forward<LinkError>(std::move(read), "Failed deserializing state"));
  if ((record.flags & node_flags::Link) == 0) {
    co_return std::unexpected(error_set::new_traced<LinkError>(error_set::NotALink{std::string(path.text())}));
  }
  RepositoryRef linked = co_await connect_repository_remote(repository, record.address.id);
  // The entry is looked up by repository and node together, because one state can link the same
  // repository at several paths.
  auto looking = co_await find_link_entry(holder_state, *holder_states, record.address.id, found.node);
  VESK_CO_TRY(entry, forward<LinkError>(std::move(looking), "Failed to find link"));
  co_return FoundLink{std::move(linked), std::move(holder_state), found.node, record, entry};
}

}  // namespace vesk::revision
