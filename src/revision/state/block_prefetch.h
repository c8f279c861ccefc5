// Fetching a state's block object ahead of its use, so that a later read finds it in the local
// store. Runs as a task of its own, which the block load that starts it awaits before it returns;
// it reports nothing and fails nothing.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// An object the store holds already is left alone; otherwise the whole object is read (from the
// remote when the store lacks it, keeping the fetched copy locally) and dropped.
asio::awaitable<void> prefetch_node_block(base::AddressWithId block, StateRepositoryRef repository);

}  // namespace vesk::revision
