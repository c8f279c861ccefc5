// The branch-push operation: the branch of the repository itself, then the same branch of each of its
// layer repositories, then of each repository linked by the pushed state, one after the other. Runs
// under the repository's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/branch/branch_push.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// `branch` none: the working copy's branch at its current revision. A named branch unknown to
// the local repository fails with "Unable to push a branch that does not exist in local repository".
asio::awaitable<PushResult<void>> push_branch_everywhere(RepositoryRef repository, std::optional<std::string> branch,
                                                         bool fast_forward_merge, PushSwitches switches);

}  // namespace vesk::revision
