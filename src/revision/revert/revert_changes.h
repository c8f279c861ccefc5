// The changes of a revert: the three-way difference whose base is the reverted revision, whose
// source is that revision's parent and whose target is the current revision, so that the source
// side takes the reverted revision's changes back while the target side keeps what came after it.
// Conflicts are the pairs where both sides touched a path. Safe from any task.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/node_change.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct RevertChanges {
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> conflicts;
};

// Fails with the difference's own error; the caller names the step.
asio::awaitable<BranchResult<RevertChanges>> start_revert(RepositoryRef repository, base::Address base,
                                                          base::Address source, base::Address target);

}  // namespace vesk::revision
