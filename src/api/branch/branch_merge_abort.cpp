// Abort: the merge in progress is abandoned, with the links a merge of linked repositories moved,
// or with only the one link the caller names.
#include <optional>
#include <string>
#include <utility>

#include "api/branch/branch_merge_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/merge/merge_abort_links.h"

namespace vesk::api {
namespace {

struct AbortRequest {
  std::optional<std::string> link;
  bool ignore_links = false;
  bool dry_run = false;
};

asio::awaitable<CallOutcome> abort_with(revision::RepositoryRef repository, AbortRequest request) {
  auto aborting = revision::abort_merge_with_links(std::move(repository), std::move(request.link),
                                                   request.ignore_links, request.dry_run);
  auto aborted = co_await std::move(aborting);
  co_return CallOutcome::from_result(aborted);
}

}  // namespace

asio::awaitable<CallOutcome> branch_merge_abort(OperationCall& call, const VeskBranchMergeAbortArgs& args) {
  AbortRequest request;
  const std::string link = text_of(args.link);
  if (!link.empty()) request.link = link;
  request.ignore_links = args.ignore_links != 0;
  request.dry_run = call.context.args().record().dry_run != 0;
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return abort_with(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
