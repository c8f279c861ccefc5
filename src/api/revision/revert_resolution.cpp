// The operations on a pending revert: abort, resolve (also with one side), unresolve and restart,
// thin bodies over the merge engine's resolve cycle that expect a revert (not a merge or cherry-pick)
// to be pending.
#include <string>
#include <utility>
#include <vector>

#include "api/branch/merge_side_resolution.h"
#include "api/frame/repository_call.h"
#include "api/revision/revert_bodies.h"
#include "revision/merge/merge_abort.h"
#include "revision/revert/revert_restart.h"

namespace vesk::api {
namespace {

using revision::PendingMergeKind;
using revision::RepositoryRef;

// Runs the shared pending-merge steps for a revert. Each entry point wraps one engine step in a
// callable and hands it to a runner: call_with_repository for abort, run_pending_paths_step for
// the five operations that take paths. PendingMergeKind::Revert goes along with abort, resolve,
// unresolve and both side choices, while restart calls restart_pending_revert, which takes no
// kind. The coroutines are lazy asio awaitables, so their work starts at the co_await and not
// where they are created.
asio::awaitable<CallOutcome> abort_revert(RepositoryRef repository) {
  auto aborting = revision::abort_merge(std::move(repository), PendingMergeKind::Revert, false);
  auto aborted = co_await std::move(aborting);
  co_return CallOutcome::from_result(aborted);
}

// Gives restart_pending_revert the shape of a PendingPathsStep by turning its result into a
// CallOutcome.
asio::awaitable<CallOutcome> restart_paths(RepositoryRef repository, std::vector<std::string> paths) {
  auto restarting = revision::restart_pending_revert(std::move(repository), std::move(paths));
  auto restarted = co_await std::move(restarting);
  co_return CallOutcome::from_result(restarted);
}

}  // namespace

asio::awaitable<CallOutcome> revision_revert_abort(OperationCall& call, const VeskRevisionRevertAbortArgs&) {
  RepositoryOperation operation = [](RepositoryRef repository) { return abort_revert(std::move(repository)); };
  // Abort has no paths to work on, so it opens the repository for writing directly instead of
  // going through run_pending_paths_step.
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> revision_revert_resolve(OperationCall& call, const VeskRevisionRevertResolveArgs& args) {
  // The step captures nothing and gets both inputs by value, so it holds no reference to `call` or
  // `args`.
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_paths(std::move(repository), std::move(paths), PendingMergeKind::Revert);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> revision_revert_unresolve(OperationCall& call,
                                                       const VeskRevisionRevertUnresolveArgs& args) {
  // The kind has to match the one the resolve steps pass, since both directions act on the same
  // pending revert.
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return unresolve_pending_paths(std::move(repository), std::move(paths), PendingMergeKind::Revert);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

asio::awaitable<CallOutcome> revision_revert_restart(OperationCall& call, const VeskRevisionRevertRestartArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return restart_paths(std::move(repository), std::move(paths));
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

// Only the side separates this from revision_revert_resolve_theirs: "mine" is ResolveSide::Parent.
// Swapping the two values would still compile and would reverse the caller's choice.
asio::awaitable<CallOutcome> revision_revert_resolve_mine(OperationCall& call,
                                                          const VeskRevisionRevertResolveMineArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_with_side(std::move(repository), std::move(paths), PendingMergeKind::Revert,
                                     revision::ResolveSide::Parent);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

// Counterpart of revision_revert_resolve_mine. A revert has its own value for the other side,
// ResolveSide::RevertedParent, which goes together with PendingMergeKind::Revert.
asio::awaitable<CallOutcome> revision_revert_resolve_theirs(OperationCall& call,
                                                            const VeskRevisionRevertResolveTheirsArgs& args) {
  PendingPathsStep step = [](RepositoryRef repository, std::vector<std::string> paths) {
    return resolve_pending_with_side(std::move(repository), std::move(paths), PendingMergeKind::Revert,
                                     revision::ResolveSide::RevertedParent);
  };
  auto running = run_pending_paths_step(call, args.paths, std::move(step));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
