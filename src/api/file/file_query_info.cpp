// File information: what the chosen revision holds at each path and how the working tree compares,
// one engine task per path.
#include <utility>

#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/file/file_info.h"

namespace vesk::api {
namespace {

// Gathers the paths, the optional revision and the switches into one request, and hands it with
// the metadata sender to the engine under read access. All paths travel in that single request, so
// the call has one outcome for the whole list.
asio::awaitable<CallOutcome> info_in(revision::RepositoryRef repository, revision::FileInfoRequest request) {
  auto informing = revision::file_info(std::move(repository), std::move(request), file_query_metadata_sender());
  auto informed = co_await std::move(informing);
  co_return CallOutcome::from_result(informed);
}

}  // namespace

asio::awaitable<CallOutcome> file_info(OperationCall& call, const VeskFileInfoArgs& args) {
  revision::FileInfoRequest request;
  request.paths = texts_of(args.paths);
  // An absent revision stays distinct from a given one, because the field takes an optional text
  // rather than a plain string.
  request.revision = optional_text_of(args.revision);
  request.local = args.local != 0;
  request.filtered = args.filtered != 0;
  request.lookup = call_revision_lookup(call.context);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    // The coroutine takes the request by value, so its frame holds a copy of its own that does not
    // depend on this lambda.
    return info_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
