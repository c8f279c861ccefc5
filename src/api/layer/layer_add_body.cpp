// The body of vesk_layer_add: the caller's texts turned into the layer's target path, its source
// repository's id (parsed, or looked up by name on the repository's server) and its source path,
// then the engine's layer set-up under the call's write token.
#include <string>
#include <utility>

#include "api/frame/repository_call.h"
#include "api/layer/layer_bodies.h"
#include "api/layer/layer_operations.h"
#include "revision/layer/layer_add.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_catalogue.h"

namespace vesk::api {
namespace {

using error_set::LayerError;

constexpr std::string_view kNameLookup = "Failed to resolve layer repository name";

std::string text_of(const VeskStringView& view) {
  return view.ptr == nullptr || view.len == 0 ? std::string() : std::string(view.ptr, view.len);
}

asio::awaitable<revision::LayerResult<base::Id16>> repository_id_by_name(const revision::RepositoryRef& repository,
                                                                         std::string name) {
  auto connecting = co_await revision::get_remote_connection(*repository);
  VESK_CO_TRY(connection, forward<LayerError>(std::move(connecting), kNameLookup));
  VESK_CO_TRY(catalogue, forward<LayerError>(revision::repository_catalogue_of(*connection), kNameLookup));
  auto finding = co_await catalogue->repository_id_by_name(std::move(name));
  VESK_CO_TRY(id, forward<LayerError>(std::move(finding), kNameLookup));
  co_return id;
}

// 32 hexadecimal digits of either case that are not all zero are an id; anything else is a name.
asio::awaitable<revision::LayerResult<base::Id16>> source_repository_id(const revision::RepositoryRef& repository,
                                                                        std::string text) {
  auto parsed = base::parse_id16_hex(text);
  if (parsed && *parsed != base::Id16{}) co_return *parsed;
  co_return co_await repository_id_by_name(repository, std::move(text));
}

}  // namespace

asio::awaitable<CallOutcome> add_repository_layer(revision::RepositoryRef repository, LayerAddArguments arguments) {
  if (!repository->working_tree_root()) {
    co_return CallOutcome::from_error(error_set::new_traced<LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  const std::string root = repository->working_tree_root()->string();
  auto target = forward_with<LayerError>(revision::repo_path_from_fs_path(root, arguments.target_path),
                                         [&] { return "Invalid path " + arguments.target_path; });
  if (!target) co_return CallOutcome::from_error(target.error());
  auto source = forward_with<LayerError>(revision::repo_path_from_relative(arguments.source_path),
                                         [&] { return "Invalid path " + arguments.source_path; });
  if (!source) co_return CallOutcome::from_error(source.error());
  std::optional<std::string> metadata;
  if (!arguments.metadata.empty()) metadata = std::move(arguments.metadata);
  auto resolving = co_await source_repository_id(repository, std::move(arguments.source_repository));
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
