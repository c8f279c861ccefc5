// Resolving conflicts of a pending merge, cherry-pick or revert: each caller path (none means the
// whole tree) names a node of the staged state, or of a linked repository's state, whose
// unresolved conflicted files are marked resolved when their working-tree files hold no markers.
// The staged state, the changed linked states and the re-pinned links are then stored and the
// staged anchor names the new staged state. Runs under the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

asio::awaitable<MergeResult<void>> resolve_merge_conflicts(RepositoryRef repository, std::vector<std::string> paths,
                                                           PendingMergeKind expected);

}  // namespace vesk::revision
