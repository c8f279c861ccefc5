// Warming the repository's local store with content held by the remote: the addresses the local
// store lacks are fetched and stored, and the parts of every fetched fragment list are handled the
// same way, level by level. Best effort: only reaching the remote can fail; a fragment that cannot
// be looked up, fetched, checked or stored is dropped silently. One run is one task; its lookups,
// fetches and stores run as tasks of their own inside the caller's context.
#pragma once

#include <vector>

#include "revision/repository/repository_context.h"
#include "revision/content/storage_bridge.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

inline constexpr size_t kCacheQueryBatch = 100;
inline constexpr size_t kCacheTasksInFlight = 1000;

// `addresses` in any order, duplicates allowed; the all-zero address stands for nothing.
storage::Task<ImmutableResult<void>> cache_immutable_from_remote(RepositoryRef repository,
                                                                 std::vector<base::AddressWithId> addresses,
                                                                 bool follow_fragment_lists);

// The objects that make up `state` (its node block and file-metadata block lists, delta block,
// metadata and link list); fails only when the state's tree cannot be loaded through `states`.
storage::Task<StateResult<void>> cache_state_from_remote(StateRef state, RepositoryRef repository,
                                                         StateRepository& states);

}  // namespace vesk::revision
