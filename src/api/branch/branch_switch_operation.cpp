// Branch switch: the working copy moves to another branch, optionally at a revision of it.
#include <optional>
#include <string>
#include <utility>

#include "api/branch/branch_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/sync/branch_switch.h"

namespace vesk::api {
namespace {

revision::BranchSwitchRequest switch_request(const VeskCommonArgs& common, const VeskBranchSwitchArgs& args) {
  revision::BranchSwitchRequest request;
  request.branch = text_of(args.branch);
  request.revision = optional_text_of(args.revision);
  request.local_only = common.offline != 0 || common.local != 0;
  request.reset = args.reset != 0;
  request.bare = args.bare != 0;
  request.force = common.skip_filters != 0;
  request.dry_run = common.dry_run != 0;
  request.lookup = call_revision_lookup(common);
  return request;
}

asio::awaitable<CallOutcome> switch_on(revision::RepositoryRef repository, revision::BranchSwitchRequest request) {
  auto switching = revision::switch_branch(std::move(repository), std::move(request));
  auto switched = co_await std::move(switching);
  co_return CallOutcome::from_result(switched);
}

}  // namespace

asio::awaitable<CallOutcome> branch_switch(OperationCall& call, const VeskBranchSwitchArgs& args) {
  revision::BranchSwitchRequest request = switch_request(call.context.args().record(), args);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return switch_on(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
