// The layer operations inside the call frame: each opens the call's repository, runs the operation
// on it and hands back its result.
#include "api/layer/layer_bodies.h"

#include <utility>

#include "api/frame/repository_call.h"
#include "api/layer/layer_operations.h"

namespace vesk::api {

asio::awaitable<CallOutcome> layer_list(OperationCall& call, const VeskLayerListArgs&) {
  RepositoryOperation operation = [](revision::RepositoryRef repository) {
    return list_repository_layers(std::move(repository));
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
