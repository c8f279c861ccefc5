// Restart: the given paths of the merge in progress are merged again, their resolutions dropped.
#include <string>
#include <utility>
#include <vector>

#include "api/branch/branch_merge_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/merge/merge_restart.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> restart_paths(revision::RepositoryRef repository, std::vector<std::string> paths,
                                           bool dry_run) {
  auto restarting = revision::restart_pending_merge(std::move(repository), std::move(paths), dry_run);
  auto restarted = co_await std::move(restarting);
  co_return CallOutcome::from_result(restarted);
}

}  // namespace

asio::awaitable<CallOutcome> branch_merge_restart(OperationCall& call, const VeskBranchMergeRestartArgs& args) {
  const bool dry_run = call.context.args().record().dry_run != 0;
  RepositoryOperation operation = [paths = texts_of(args.paths), dry_run](revision::RepositoryRef repository) {
    return restart_paths(std::move(repository), paths, dry_run);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
