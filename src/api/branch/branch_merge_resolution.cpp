// Resolve, unresolve and resolving with one side: thin bodies over the resolution steps shared with
// the revert, expecting a merge (not a cherry-pick or revert) to be pending.
#include <string>
#include <utility>
#include <vector>

#include "api/branch/branch_merge_bodies.h"
#include "api/branch/merge_side_resolution.h"

namespace vesk::api {

using revision::PendingMergeKind;
using revision::RepositoryRef;

asio::awaitable<CallOutcome> branch_merge_resolve(OperationCall& call, const VeskBranchMergeResolveArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_paths(std::move(repository), std::move(paths), PendingMergeKind::Merge);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> branch_merge_unresolve(OperationCall& call, const VeskBranchMergeUnresolveArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return unresolve_pending_paths(std::move(repository), std::move(paths), PendingMergeKind::Merge);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> branch_merge_resolve_mine(OperationCall& call,
                                                       const VeskBranchMergeResolveMineArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_with_side(std::move(repository), std::move(paths), PendingMergeKind::Merge,
                                     revision::ResolveSide::Parent);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> branch_merge_resolve_theirs(OperationCall& call,
                                                         const VeskBranchMergeResolveTheirsArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_with_side(std::move(repository), std::move(paths), PendingMergeKind::Merge,
                                     revision::ResolveSide::MergeParent);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
