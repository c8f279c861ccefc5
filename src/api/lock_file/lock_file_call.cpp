#include "api/lock_file/lock_file_call.h"

#include <utility>


namespace vesk::api {

revision::LockCallFlags call_lock_flags(const OperationCall& call) {
  const VeskCommonArgs& common = call.context.args().record();
  return revision::LockCallFlags{common.skip_filters != 0, common.dry_run != 0};
}

asio::awaitable<CallOutcome> run_lock_operation(OperationCall& call, RepositoryOperation operation) {
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
