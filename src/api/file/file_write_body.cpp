// The file write inside the call frame: an output outside the repository is an export and runs
// without the write token; an output inside the working tree runs holding it (the frame took it,
// see write_shapes.h), and the repository is opened for writing.
#include <utility>

#include "api/file/file_reset_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/file/file_write_out.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> run_file_write(revision::RepositoryRef repository, revision::FileWriteRequest request) {
  auto writing = revision::write_files_out(std::move(repository), std::move(request));
  auto written = co_await std::move(writing);
  co_return written ? CallOutcome::success() : CallOutcome::from_error(written.error());
}

}  // namespace

asio::awaitable<CallOutcome> file_write(OperationCall& call, const VeskFileWriteArgs& args) {
  revision::FileWriteRequest request{text_of(args.address), text_of(args.path), text_of(args.revision),
                                     text_of(args.output), call_revision_lookup(call.context)};
  const revision::RepositoryAccess access =
      call.write_token ? revision::RepositoryAccess::Write : revision::RepositoryAccess::Read;
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return run_file_write(std::move(repository), request);
  };
  auto running = call_with_repository(call, access, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
