/*
 * Checks the new entry against those already listed under its link id, then puts the extended list
 * back; a mismatch or repeat returns before anything is put.
 */
#include "revision/link/link_entries.h"

#include <utility>
#include <vector>

#include "revision/state/state_links.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> insert_link_entry(StateRef state, StateRepository& repository, LinkEntry entry) {
  VESK_CO_TRY(entries, co_await load_link_list(state, repository));
  for (const LinkEntry& present : entries) {
    if (present.link_id != entry.link_id) continue;
    // Compared before the node, so the same node at another revision fails too.
    if (present.signature != entry.signature) co_return std::unexpected(state_error_from_message("Link divergence"));
    if (present.local_node == entry.local_node) co_return StateResult<void>{};
  }
  entry.reserved = 0;
  entries.push_back(entry);
  put_link_list(*state, std::move(entries));
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
