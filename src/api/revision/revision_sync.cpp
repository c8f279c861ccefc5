// The revision sync operation: the C arguments become the sync's options, the call's switches (force,
// dry run, where revision lookups may go) are read from its common arguments, and the sync engine
// runs on the repository opened for writing.
#include <optional>
#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "api/revision/revision_sync_bodies.h"
#include "revision/sync/revision_sync.h"

namespace vesk::api {
namespace {

revision::SyncOptions sync_options(const ExecutionContext& context, const VeskRevisionSyncArgs& args) {
  const VeskCommonArgs& common = context.args().record();
  revision::SyncOptions options;
  options.revision = optional_text_of(args.revision);
  options.forward_changes = args.forward_changes != 0;
  options.reset = args.reset != 0;
  options.root_files = texts_of(args.root_files);
  options.dependency_tags = texts_of(args.dependency_tags);
  options.dependency_recursive = args.dependency_recursive != 0;
  options.dependency_depth_limit = args.dependency_depth_limit;
  options.filter_selection = 2;
  options.force = common.skip_filters != 0;
  options.dry_run = common.dry_run != 0;
  options.lookup = call_revision_lookup(context);
  return options;
}

asio::awaitable<CallOutcome> sync_on(revision::RepositoryRef repository, revision::SyncOptions options) {
  auto syncing = revision::sync_revision(std::move(repository), std::move(options));
  auto synced = co_await std::move(syncing);
  co_return CallOutcome::from_result(synced);
}

}  // namespace

asio::awaitable<CallOutcome> revision_sync(OperationCall& call, const VeskRevisionSyncArgs& args) {
  revision::SyncOptions options = sync_options(call.context, args);
  RepositoryOperation operation = [options = std::move(options)](revision::RepositoryRef repository) {
    return sync_on(std::move(repository), options);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
