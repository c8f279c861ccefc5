// The body of vesk_layer_add: the caller's texts turned into the layer's target path, its source
// repository's id (parsed, or looked up by name on the repository's server) and its source path,
// then the engine's layer set-up under the call's write token.
#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/layer/layer_bodies.h"
#include "api/layer/layer_operations.h"
#include "revision/layer/layer_add.h"
#include "revision/path/resolve.h"

namespace vesk::api {
namespace {

using error_set::LayerError;

}  // namespace

asio::awaitable<CallOutcome> add_repository_layer(revision::RepositoryRef repository, LayerAddArguments arguments) {
  auto target = layer_target_path(*repository, arguments.target_path);
  if (!target) co_return CallOutcome::from_error(target.error());
  auto source = forward_with<LayerError>(revision::repo_path_from_relative(arguments.source_path),
                                         [&] { return "Invalid path " + arguments.source_path; });
  if (!source) co_return CallOutcome::from_error(source.error());
  std::optional<std::string> metadata;
  if (!arguments.metadata.empty()) metadata = std::move(arguments.metadata);
  auto resolving = co_await layer_source_repository_id(repository, std::move(arguments.source_repository));
  if (!resolving) co_return CallOutcome::from_error(resolving.error());
  revision::LayerAddRequest request{std::move(*target), *resolving, std::move(*source), std::move(metadata)};
  auto adding = revision::add_layer(std::move(repository), std::move(request));
  auto added = co_await std::move(adding);
  co_return CallOutcome::from_result(added);
}

asio::awaitable<CallOutcome> layer_add(OperationCall& call, const VeskLayerAddArgs& args) {
  LayerAddArguments arguments{text_of(args.target_path), text_of(args.source_repository), text_of(args.source_path),
                              text_of(args.metadata)};
  RepositoryOperation operation = [arguments = std::move(arguments)](revision::RepositoryRef repository) {
    return add_repository_layer(std::move(repository), arguments);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
