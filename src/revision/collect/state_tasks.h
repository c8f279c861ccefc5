// Expansion of content addresses into every address that stands behind them in the repository's
// content store: one task per address, at most 1,000 pending per call, results concatenated in the
// order the tasks finish (callers that need an order sort them).
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/collect/repository_objects.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

inline constexpr size_t kMaxPendingStateTasks = 1000;

// Runs `collect_object_fragments` on every item whose address is not all zero. A task that fails or
// ends abnormally fails the call with "Task failure" and aborts the tasks still running. With
// `skip_flagged` an object the store marks as fetched after a local miss is left out (its fragments
// are not).
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> run_state_tasks(
    RepositoryObjectsRef repository, std::vector<base::AddressWithId> items, bool skip_flagged);

}  // namespace vesk::revision
