// Branch push: the branch of the repository, its layers and its links published to the server.
#include <optional>
#include <string>
#include <utility>

#include "api/branch/branch_bodies.h"
#include "api/frame/repository_call.h"
#include "error_set/convert.h"
#include "revision/branch/branch_push_everywhere.h"
#include "revision/repository/remote_connect.h"

namespace vesk::api {
namespace {

struct PushOrder {
  std::optional<std::string> branch;  // none: the working copy's branch
  bool fast_forward_merge = false;
  revision::PushSwitches switches;
};

// Nothing is read before the repository is known to reach its server.
asio::awaitable<CallOutcome> push_on(revision::RepositoryRef repository, PushOrder order) {
  auto connecting = revision::get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    auto failed = forward<error_set::PushError>(std::move(connected), "acquiring remote");
    co_return CallOutcome::from_error(failed.error());
  }
  auto pushing = revision::push_branch_everywhere(std::move(repository), std::move(order.branch),
                                                  order.fast_forward_merge, order.switches);
  auto pushed = co_await std::move(pushing);
  co_return CallOutcome::from_result(pushed);
}

}  // namespace

asio::awaitable<CallOutcome> branch_push(OperationCall& call, const VeskBranchPushArgs& args) {
  const VeskCommonArgs& common = call.context.args().record();
  PushOrder order;
  if (args.branch.ptr != nullptr && args.branch.len != 0) order.branch = std::string(args.branch.ptr, args.branch.len);
  order.fast_forward_merge = args.fast_forward_merge != 0;
  order.switches = revision::PushSwitches{common.skip_filters != 0, common.dry_run != 0};
  RepositoryOperation operation = [order = std::move(order)](revision::RepositoryRef repository) {
    return push_on(std::move(repository), order);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
