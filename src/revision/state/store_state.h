// Writing what changed in a state since it was read or last stored, bottom-up so that every object
// names only objects already stored: node blocks with their name data, the node block list,
// file-metadata blocks and their list, the link list, the tree and last the header, whose address
// is the revision's. Blocks are serialised as concurrent tasks; blocks written ahead of the store
// keep the addresses they were written to. The caller must not let another task store the same
// state (or write a block of it ahead) at the same time; other tasks may read it throughout.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<StateResult<base::Address>> store_revision_state(StateRef state,
                                                                 StateRepositoryRef repository);

}  // namespace vesk::revision
