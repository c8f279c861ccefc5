// The repository paths of a staged state's nodes that carry a dirty change not staged with them:
// what the commit re-marks dirty once the revision is written. A dirty directory without an action
// of its own is descended into, a deleted or moved one is listed but not descended into. Reads only.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<CommitResult<std::vector<std::string>>> collect_unstaged_dirty_paths(StateRef state,
                                                                                    StateRepositoryRef states);

}  // namespace vesk::revision
