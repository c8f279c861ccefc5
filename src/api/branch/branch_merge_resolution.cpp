// Resolve, unresolve and resolving with one side: thin bodies over the merge engine's resolve cycle
// and the staging engine's merge resolution, expecting a merge (not a cherry-pick or revert) to be
// pending.
#include <string>
#include <utility>
#include <vector>

#include "api/auth/record_text.h"
#include "api/branch/branch_merge_bodies.h"
#include "api/branch/merge_side_resolution.h"
#include "api/frame/repository_call.h"

namespace vesk::api {
namespace {

using revision::PendingMergeKind;
using revision::RepositoryRef;

asio::awaitable<CallOutcome> with_writable_repository(OperationCall& call, RepositoryOperation operation) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<CallOutcome> branch_merge_resolve(OperationCall& call, const VeskBranchMergeResolveArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_paths(std::move(repository), paths, PendingMergeKind::Merge);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> branch_merge_unresolve(OperationCall& call, const VeskBranchMergeUnresolveArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return unresolve_pending_paths(std::move(repository), paths, PendingMergeKind::Merge);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> branch_merge_resolve_mine(OperationCall& call,
                                                       const VeskBranchMergeResolveMineArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_with_side(std::move(repository), paths, PendingMergeKind::Merge,
                                     revision::ResolveSide::Parent);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> branch_merge_resolve_theirs(OperationCall& call,
                                                         const VeskBranchMergeResolveTheirsArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_with_side(std::move(repository), paths, PendingMergeKind::Merge,
                                     revision::ResolveSide::MergeParent);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

}  // namespace vesk::api
