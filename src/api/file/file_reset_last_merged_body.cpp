// The reset to the last merged revision inside the call frame: the frame took the write token (see
// write_shapes.h) and the repository is opened for writing; the engine is not handed the token.
#include <string>
#include <utility>

#include "api/file/file_reset_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/reset/reset_last_merged.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> run_last_merged_reset(revision::RepositoryRef repository,
                                                   revision::LastMergedResetRequest request) {
  auto resetting = revision::reset_to_last_merged(std::move(repository), std::move(request));
  auto reset = co_await std::move(resetting);
  co_return reset ? CallOutcome::success() : CallOutcome::from_error(reset.error());
}

}  // namespace

asio::awaitable<CallOutcome> file_reset_to_last_merged(OperationCall& call, const VeskFileResetToLastMergedArgs& args) {
  revision::LastMergedResetRequest request;
  request.paths = texts_of(args.paths);
  request.branch = text_of(args.branch);
  request.purge = args.purge != 0;
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return run_last_merged_reset(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
