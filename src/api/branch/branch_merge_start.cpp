// Merge start: the source branch the caller names is resolved and merged into the current branch,
// with the link arguments turned into the merge's link mode.
#include <source_location>
#include <string>
#include <utility>

#include "api/branch/branch_merge_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/branch/branch_resolution.h"
#include "revision/merge/merge_start.h"

namespace vesk::api {
namespace {

using revision::LinkMergeMode;

LinkMergeMode link_mode_of(const VeskBranchMergeStartArgs& args) {
  if (args.ignore_links != 0) return {LinkMergeMode::Kind::IgnoreLinks, {}};
  std::string link = text_of(args.link);
  if (link.empty()) return {LinkMergeMode::Kind::AllLinks, {}};
  return {LinkMergeMode::Kind::Link, std::move(link)};
}

asio::awaitable<CallOutcome> merge_from(revision::RepositoryRef repository, std::string branch,
                                        revision::MergeStartRequest request) {
  auto resolving = revision::resolve_branch(repository, std::move(branch));
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    // The failure keeps the resolver's kind and text; the frame records this step.
    resolved.error().trace.push(error_set::TraceFrame::at(std::source_location::current()));
    co_return CallOutcome::from_error(resolved.error());
  }
  request.source_branch = resolved->id;
  auto starting = revision::start_merge(std::move(repository), std::move(request));
  auto started = co_await std::move(starting);
  co_return CallOutcome::from_result(started);
}

}  // namespace

asio::awaitable<CallOutcome> branch_merge_start(OperationCall& call, const VeskBranchMergeStartArgs& args) {
  revision::MergeStartRequest request;
  request.message = text_of(args.message);
  request.no_commit = args.no_commit != 0;
  request.links = link_mode_of(args);
  request.dry_run = call.context.args().record().dry_run != 0;
  RepositoryOperation operation = [branch = text_of(args.branch), request = std::move(request)](
                                      revision::RepositoryRef repository) {
    return merge_from(std::move(repository), branch, request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
