// Restarting paths of a pending revert: the revert's difference is computed again from the
// revision its staged state records under "reverted-from" (base that revision, source its parent,
// target the current revision), and the given paths are reset and realized again from it, their
// resolutions dropped. The revert stays pending. Runs under the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// "No merge is in progress" or "Invalid merge type" unless a revert is pending.
asio::awaitable<MergeResult<void>> restart_pending_revert(RepositoryRef repository, std::vector<std::string> paths);

}  // namespace vesk::revision
