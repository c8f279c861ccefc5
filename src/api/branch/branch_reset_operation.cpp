// Branch reset: a branch's head moved to a revision of that branch.
#include <string>
#include <utility>

#include "api/branch/branch_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "revision/branch/branch_reset.h"

namespace vesk::api {
namespace {

struct ResetOrder {
  std::string branch;
  std::string revision;
  revision::RevisionLookup lookup;
};

asio::awaitable<CallOutcome> reset_on(revision::RepositoryRef repository, ResetOrder order) {
  auto resetting = revision::reset_branch(std::move(repository), std::move(order.branch), std::move(order.revision),
                                          order.lookup);
  auto reset = co_await std::move(resetting);
  co_return CallOutcome::from_result(reset);
}

}  // namespace

asio::awaitable<CallOutcome> branch_reset(OperationCall& call, const VeskBranchResetArgs& args) {
  ResetOrder order{text_of(args.branch), text_of(args.revision), call_revision_lookup(call.context)};
  RepositoryOperation operation = [order = std::move(order)](revision::RepositoryRef repository) {
    return reset_on(std::move(repository), order);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
