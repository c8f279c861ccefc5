// The check that runs before a change is written into the working tree: from what is on disk it
// decides whether the change is realized unchanged, dropped so that a local modification stays in
// place (with `keep_local_changes`), or refused with `LocalModifications` because it would
// overwrite local work (the reason is logged just before). Runs once per change, in parallel tasks.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"

namespace vesk::revision {

// The change itself, unchanged, to realize it; nothing to drop it.
asio::awaitable<RealizeResult<std::optional<NodeChange>>> check_local_changes_before_realize(
    NodeChange change, RealizeChecks& checks, RealizeCounters& counters, bool keep_local_changes);

}  // namespace vesk::revision
