// The repository paths of a staged state's nodes that carry a dirty change: what the commit re-marks
// dirty once the revision is written (leaving out what was staged with it), and what a staged rebase
// and a merge carry across (all of them); for the commit also the directories staged only for what
// lies below them that a file now stands in place of, and the files staged for deletion that a
// directory now stands in place of (marked again, such a directory tells what of it is untracked).
// Paths the repository's ignore or view rules match are left out unless the running call turns the
// rules off. Reads only.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

enum class StagedDirtyPaths { Skip, Keep };

asio::awaitable<StateResult<std::vector<std::string>>> collect_repository_dirty_paths(
    StateRef state, StateRepositoryRef states, const RepositoryContext& repository, StagedDirtyPaths staged);

}  // namespace vesk::revision
