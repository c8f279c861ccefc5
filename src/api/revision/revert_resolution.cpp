// The operations on a pending revert: abort, resolve (also with one side), unresolve and restart,
// thin bodies over the merge engine's resolve cycle that expect a revert (not a merge or cherry-pick)
// to be pending.
#include <string>
#include <utility>
#include <vector>

#include "api/auth/record_text.h"
#include "api/branch/merge_side_resolution.h"
#include "api/frame/repository_call.h"
#include "api/revision/revert_bodies.h"
#include "revision/merge/merge_abort.h"
#include "revision/revert/revert_restart.h"

namespace vesk::api {
namespace {

using revision::PendingMergeKind;
using revision::RepositoryRef;

template <class T>
CallOutcome outcome_of(const revision::MergeResult<T>& result) {
  if (!result) return CallOutcome::from_error(result.error());
  return CallOutcome::success();
}

asio::awaitable<CallOutcome> abort_revert(RepositoryRef repository) {
  auto aborting = revision::abort_merge(std::move(repository), PendingMergeKind::Revert, false);
  co_return outcome_of(co_await std::move(aborting));
}

asio::awaitable<CallOutcome> restart_paths(RepositoryRef repository, std::vector<std::string> paths) {
  auto restarting = revision::restart_pending_revert(std::move(repository), std::move(paths));
  co_return outcome_of(co_await std::move(restarting));
}

asio::awaitable<CallOutcome> with_writable_repository(OperationCall& call, RepositoryOperation operation) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace

asio::awaitable<CallOutcome> revision_revert_abort(OperationCall& call, const VeskRevisionRevertAbortArgs&) {
  RepositoryOperation operation = [](RepositoryRef repository) { return abort_revert(std::move(repository)); };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> revision_revert_resolve(OperationCall& call, const VeskRevisionRevertResolveArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_paths(std::move(repository), paths, PendingMergeKind::Revert);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> revision_revert_unresolve(OperationCall& call,
                                                       const VeskRevisionRevertUnresolveArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return unresolve_pending_paths(std::move(repository), paths, PendingMergeKind::Revert);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> revision_revert_restart(OperationCall& call, const VeskRevisionRevertRestartArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return restart_paths(std::move(repository), paths);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> revision_revert_resolve_mine(OperationCall& call,
                                                         const VeskRevisionRevertResolveMineArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_with_side(std::move(repository), paths, PendingMergeKind::Revert,
                                     revision::ResolveSide::Parent);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

asio::awaitable<CallOutcome> revision_revert_resolve_theirs(OperationCall& call,
                                                           const VeskRevisionRevertResolveTheirsArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](RepositoryRef repository) {
    return resolve_pending_with_side(std::move(repository), paths, PendingMergeKind::Revert,
                                     revision::ResolveSide::RevertedParent);
  };
  co_return co_await with_writable_repository(call, std::move(operation));
}

}  // namespace vesk::api
