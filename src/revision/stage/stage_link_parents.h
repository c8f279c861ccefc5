// Bringing a repository's links up to date after a staging call changed files inside the linked
// repositories: each flagged linked state is stored as that repository's staged state on top of the
// revision the link holds in the current state, the staged link entry and link node are pointed at
// it, and the link node is marked staged with its ancestors. Runs after every staging task of the
// call has ended and before the parent's staged state is stored; changes that state in memory only.
#pragma once

#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/state/link_records.h"
#include "revision/state/state_error.h"

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// The revision a changed linked state is stored on: the link's revision in the current state
// (`committed`, its lookup there), or for a link the current state does not hold yet, the revision
// the link was added at. None when the lookup failed otherwise.
std::optional<base::Address> linked_base_revision(const StateResult<LinkEntry>& committed, const State& linked,
                                                  const LinkEntry& staged);

// `staged` is `target`'s staged state (it holds the links), `current` the repository's current one.
// Links inside linked repositories are stored first, the innermost first. `store_failure` (a text
// of static storage) is the context of a changed linked state of `target`'s own links that cannot
// be stored. A failure stops at the failing link; linked states stored before it stay stored.
asio::awaitable<StageResult<void>> update_link_parents(const StageTarget& target, StateRef current,
                                                       LinkParentMap& links, std::string_view store_failure);

}  // namespace vesk::revision
