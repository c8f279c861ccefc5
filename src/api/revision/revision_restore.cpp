// The revision restore operation: the optional message and the call's force and dry-run switches
// become the restore request, run on the repository opened for writing.
#include <optional>
#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/revision_sync_bodies.h"
#include "revision/sync/revision_restore.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> restore_on(revision::RepositoryRef repository, revision::RestoreRequest request) {
  auto restoring = revision::restore_revision(std::move(repository), std::move(request));
  auto restored = co_await std::move(restoring);
  co_return CallOutcome::from_result(restored);
}

}  // namespace

asio::awaitable<CallOutcome> revision_restore(OperationCall& call, const VeskRevisionRestoreArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  revision::RestoreRequest request;
  request.message = optional_text_of(args.message);
  request.force = common.skip_filters != 0;
  request.dry_run = common.dry_run != 0;
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return restore_on(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
