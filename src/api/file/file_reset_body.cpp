// The file reset inside the call frame: the frame took the write token (see write_shapes.h) and
// the repository is opened for writing; the caller's paths and revision go to the engine as given,
// `purge` as a boolean and the second option (no descent) always off.
#include <string>
#include <utility>
#include <vector>

#include "api/file/file_reset_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/reset/file_reset.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> run_file_reset(revision::RepositoryRef repository, revision::FileResetRequest request) {
  auto resetting = revision::reset_paths(std::move(repository), std::move(request));
  auto reset = co_await std::move(resetting);
  co_return reset ? CallOutcome::success() : CallOutcome::from_error(reset.error());
}

}  // namespace

asio::awaitable<CallOutcome> file_reset(OperationCall& call, const VeskFileResetArgs& args) {
  revision::FileResetRequest request;
  request.paths = texts_of(args.paths);
  request.revision = text_of(args.revision);
  request.purge = args.purge != 0;
  request.no_descend = false;
  request.lookup = call_revision_lookup(call.context);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return run_file_reset(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
