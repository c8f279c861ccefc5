// File history: the engine's walk over the revisions that changed one file, from the revision or
// branch the caller names, with the call's lookup switches.
#include <utility>

#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/file/file_history.h"

namespace vesk::api {
namespace {

// Copies the caller's arguments into a request that owns its texts, then runs the engine's walk
// through a repository call opened for reading. The metadata sender goes along as a callback, so
// metadata entries leave as events while the walk is running, and the outcome carries only the
// walk's success or error.
asio::awaitable<CallOutcome> history_in(revision::RepositoryRef repository, revision::FileHistoryRequest request) {
  auto walking = revision::file_history(std::move(repository), std::move(request), file_query_metadata_sender());
  auto walked = co_await std::move(walking);
  co_return CallOutcome::from_result(walked);
}

}  // namespace

asio::awaitable<CallOutcome> file_history(OperationCall& call, const VeskFileHistoryArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  revision::FileHistoryRequest request;
  request.path = text_of(args.path);
  request.revision = optional_text_of(args.revision);
  request.branch = optional_text_of(args.branch);
  request.length = args.length;
  request.depth = args.depth;
  request.lookup = call_revision_lookup(call.context);
  // These two switches come from the call's common arguments, not from the history arguments. Each
  // is set on its own, and any nonzero value turns it on.
  request.local_latest = common.local != 0;
  request.remote_latest = common.remote != 0;
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    // The capture is const here, so the request is copied into the coroutine's by-value parameter.
    return history_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
