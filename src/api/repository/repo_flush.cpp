// Waiting for the library's background work: every task that was in the process's background set
// when the call began has ended when it returns. Tasks started meanwhile are left for a later flush
// or for shutdown. How the tasks ended is not reported.
#include "api/repository/repository_bodies.h"
#include "base/runtime/runtime.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_flush(OperationCall&, const VeskRepositoryFlushArgs&) {
  co_await base::join_background_tasks();
  co_return CallOutcome::success();
}

}  // namespace vesk::api
