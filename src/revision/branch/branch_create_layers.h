// Giving every layer repository of a working copy the branch just created in it: the same id,
// name and category, branched from the revision the layer shows. Layers are handled one after the
// other in configuration order; the first failure ends the walk and earlier layers keep their new
// branch. Safe from any task; writes need the context's write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// A layer whose revision already belongs to the branch is skipped. A layer that has the name or id
// already fails with "Failed to create branch in layer, branch already exist".
asio::awaitable<Result<void, error_set::BranchCreateError>> create_branch_in_layers(RepositoryRef repository,
                                                                                    std::string name,
                                                                                    std::string category,
                                                                                    base::Id16 branch);

}  // namespace vesk::revision
