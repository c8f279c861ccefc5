// The layer operations inside the call frame: each opens the call's repository, runs the operation
// on it and hands back its result.
#include "api/layer/layer_bodies.h"

#include <string>
#include <utility>

#include "api/frame/record_text.h"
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

// The call's `skip_filters` switch is the force switch that lets local modifications be discarded.
asio::awaitable<CallOutcome> layer_remove(OperationCall& call, const VeskLayerRemoveArgs& args) {
  LayerRemoveArguments arguments{text_of(args.target_path), text_of(args.source_repository), args.purge != 0,
                                 call.context.args().record().skip_filters != 0};
  RepositoryOperation operation = [arguments = std::move(arguments)](revision::RepositoryRef repository) {
    return remove_repository_layer(std::move(repository), arguments);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
