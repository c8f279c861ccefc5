// The rule a new branch's parent must meet: it exists (a parent whose metadata cannot be found is let
// through with a warning), it is not the branch itself, and it is not a personal branch. Only the
// nearest ancestor is checked.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Every refusal is `Internal` "Invalid parent"; the log record says why.
asio::awaitable<BranchResult<void>> check_branch_parent(RepositoryRef repository, std::vector<BranchStackEntry> stack,
                                                        base::Id16 branch);

}  // namespace vesk::revision
