// Returning resolved paths of a pending merge, cherry-pick or revert to the conflicted state: each
// caller path names one node of the staged state (a directory's own node only) whose resolved mark
// is taken away. Paths inside linked repositories are refused. The staged state is stored and the
// staged anchor names it, also when no path was given. Runs under the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<MergeResult<void>> unresolve_merge_conflicts(RepositoryRef repository,
                                                             std::vector<std::string> paths,
                                                             PendingMergeKind expected);

}  // namespace vesk::revision
