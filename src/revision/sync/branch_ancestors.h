// Bringing a branch that a switch needs but this repository never held into its local records,
// together with every ancestor it lacks: the server's record of each is taken over (metadata, name,
// stack) and its head set to the server's head, the oldest missing ancestor first. Needs the
// context's write token and a connection for every branch that is missing.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Nothing happens when `branch` has local metadata. Otherwise it and its missing ancestors are
// created; the recursion goes no deeper than the branch's own stack of ancestors ("Invalid parent"
// beyond it). A branch the server does not give is "Branch not found"; what was created before a
// failure stays.
asio::awaitable<Result<void, error_set::CallError>> ensure_branch_with_ancestors(RepositoryRef repository,
                                                                               base::Id16 branch);

}  // namespace vesk::revision
