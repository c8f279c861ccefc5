// Merge into: the current branch is merged into the branch the caller names and the result committed
// on that branch, without switching to it. A link path selects the one-link form unless linked
// repositories are to be left alone.
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "api/branch/branch_merge_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/branch/branch_resolution.h"
#include "revision/merge/merge_into.h"

namespace vesk::api {
namespace {

asio::awaitable<CallOutcome> merge_into(revision::RepositoryRef repository, std::string branch,
                                        revision::MergeIntoRequest request) {
  auto resolving = revision::resolve_branch(repository, std::move(branch));
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    // The failure keeps the resolver's kind and text; the frame records this step.
    resolved.error().trace.push(error_set::TraceFrame::at(std::source_location::current()));
    co_return CallOutcome::from_error(resolved.error());
  }
  request.repository = repository;
  request.target_branch = resolved->id;
  auto merging = revision::merge_into_branch(std::move(request));
  auto merged = co_await std::move(merging);
  co_return CallOutcome::from_result(merged);
}

}  // namespace

asio::awaitable<CallOutcome> branch_merge_into(OperationCall& call, const VeskBranchMergeIntoArgs& args) {
  revision::MergeIntoRequest request;
  request.message = text_of(args.message);
  request.ignore_links = args.ignore_links != 0;
  std::string link = text_of(args.link);
  if (!request.ignore_links && !link.empty()) request.link = std::move(link);
  RepositoryOperation operation = [branch = text_of(args.branch), request = std::move(request)](
                                      revision::RepositoryRef repository) {
    return merge_into(std::move(repository), branch, request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
