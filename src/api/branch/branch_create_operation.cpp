// Branch create: the new branch at the current revision, made the working copy's branch.
#include <optional>
#include <string>
#include <utility>

#include "api/branch/branch_bodies.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/branch/branch_create_switch.h"

namespace vesk::api {
namespace {

// Empty text, or text that is not 32 hexadecimal digits, gives no id.
std::optional<base::Id16> id_of(const VeskStringView& view) {
  if (view.len == 0) return std::nullopt;
  auto parsed = base::parse_id16_hex(text_of(view));
  if (!parsed) return std::nullopt;
  return *parsed;
}

asio::awaitable<CallOutcome> create_branch_on(revision::RepositoryRef repository,
                                              revision::BranchCreateRequest request) {
  auto creating = revision::create_and_switch_branch(std::move(repository), std::move(request));
  auto created = co_await std::move(creating);
  co_return CallOutcome::from_result(created);
}

}  // namespace

asio::awaitable<CallOutcome> branch_create(OperationCall& call, const VeskBranchCreateArgs& args) {
  const bool force = call.context.args().record().skip_filters != 0;
  revision::BranchCreateRequest request{text_of(args.branch), text_of(args.category), id_of(args.id), force};
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return create_branch_on(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
