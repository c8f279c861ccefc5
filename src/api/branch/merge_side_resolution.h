// The resolution steps on the paths of a pending merge, cherry-pick or revert, shared by the merge's
// and the revert's bodies: marking paths resolved or conflicted again, and taking one side's content
// (the pending kind is checked first, then the staging engine writes and stages the chosen side).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "revision/merge/pending_merge.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/merge_resolution.h"

namespace vesk::api {

// One of the steps below, bound to its pending kind (and side).
using PendingPathsStep =
    std::function<asio::awaitable<CallOutcome>(revision::RepositoryRef repository, std::vector<std::string> paths)>;

// Runs `step` on the caller's `paths` in the call's repository, holding its write token.
asio::awaitable<CallOutcome> run_pending_paths_step(OperationCall& call, const VeskStringViewArray& paths,
                                                    PendingPathsStep step);

asio::awaitable<CallOutcome> resolve_pending_paths(revision::RepositoryRef repository, std::vector<std::string> paths,
                                                   revision::PendingMergeKind kind);
asio::awaitable<CallOutcome> unresolve_pending_paths(revision::RepositoryRef repository,
                                                     std::vector<std::string> paths, revision::PendingMergeKind kind);
asio::awaitable<CallOutcome> resolve_pending_with_side(revision::RepositoryRef repository,
                                                       std::vector<std::string> paths,
                                                       revision::PendingMergeKind kind, revision::ResolveSide side);

}  // namespace vesk::api
