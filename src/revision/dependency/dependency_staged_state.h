// Storing a state whose dependency lists were edited as the repository's staged state. The caller
// holds the repository's write token.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/anchor/working_state.h"
#include "revision/dependency/dependency_blob.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Nothing when no list write changed the state; else the state becomes the staged state (a child
// of the current revision, without merge parent when it was made from the current revision).
asio::awaitable<DependencyResult<void>> store_staged_dependency_state(RepositoryRef repository, StateRef state,
                                                                      WorkingStateAddresses addresses);

}  // namespace vesk::revision
