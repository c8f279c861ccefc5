/*
 * Turns the specifier into a revision, opens that revision's state and reads the branch from its
 * metadata, each step needing the result of the one before. A specifier that resolves still fails
 * the call when its state or metadata cannot be read, so no pin carries a revision alone.
 */
#include "revision/link/link_pin.h"

#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_spec.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"

namespace vesk::revision {

using error_set::LinkError;

asio::awaitable<LinkResult<LinkPin>> resolve_link_pin(std::string pin, RepositoryRef linked) {
  auto resolving = resolve_revision(current_revision_lookup(), linked, std::move(pin));
  auto resolved = co_await std::move(resolving);
  VESK_CO_TRY(revision, forward<LinkError>(std::move(resolved), "Invalid pin specified"));
  // The state and its metadata are read through the linked repository's store, the same repository
  // the specifier was resolved in.
  const StateRepositoryRef states = repository_states(linked);
  auto opening = co_await deserialize_state(revision, *states);
  VESK_CO_TRY(state, forward<LinkError>(std::move(opening), "Failed deserializing state"));
  auto loading = co_await load_state_metadata(state, *states);
  VESK_CO_TRY(metadata, forward<LinkError>(std::move(loading), "Failed getting revision metadata"));
  VESK_LOG_DEBUG("vesk_revision::link", "Resolved link pin with revision {} on branch {}",
                 base::address32_to_hex_string(revision), base::id16_to_hex_string(metadata.branch));
  co_return LinkPin{revision, metadata.branch};
}

}  // namespace vesk::revision
