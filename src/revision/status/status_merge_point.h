// The revision of the parent branch that was last merged into the current branch: found by walking
// back from the current revision along first parents to the branch point or to a merge of the
// parent branch, whichever comes first.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/status/status_types.h"

namespace vesk::revision {

// All zero when the walk finds neither (or cannot be made); a merge revision whose merged state or
// its branch cannot be read fails.
asio::awaitable<StatusResult<base::Address>> find_parent_merge_point(RepositoryRef context, base::Id16 branch,
                                                                     base::Address start,
                                                                     base::Address branch_point,
                                                                     base::Id16 parent_branch);

}  // namespace vesk::revision
