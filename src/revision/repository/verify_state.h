// Verifying a repository: the local content store first, then the revision state the anchors point
// to (tree links, staging marks a committed state must not carry, name hashes), then siblings whose
// names clash when case is ignored, which are repaired in the state. A repaired state is stored as
// the new staged state when the repository is open for writing. Runs inside the call's context;
// subtrees are verified by parallel tasks.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/case_clash.h"

namespace vesk::revision {

// Sends event 144 first and, on success, event 145 with the address of the repaired staged state
// (all zero when none was stored). `path` restricts the tree checks to one node and what lies below
// it; `heal` lets the content store repair what its own verification finds.
asio::awaitable<Result<void, error_set::CallError>> verify_repository_state(
    RepositoryRef context, std::optional<RepoPath> path, bool heal,
    const CaseClashPrompt& prompt = ask_case_clash_on_terminal);

}  // namespace vesk::revision
