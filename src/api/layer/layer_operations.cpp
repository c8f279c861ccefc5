#include "api/layer/layer_operations.h"

#include <utility>

#include "revision/layer/layer_list.h"
#include "revision/layer/layer_remove.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_catalogue.h"

namespace vesk::api {
namespace {

using error_set::LayerError;

constexpr std::string_view kNameLookup = "Failed to resolve layer repository name";

asio::awaitable<revision::LayerResult<base::Id16>> repository_id_by_name(const revision::RepositoryRef& repository,
                                                                         std::string name) {
  auto connecting = co_await revision::get_remote_connection(*repository);
  VESK_CO_TRY(connection, forward<LayerError>(std::move(connecting), kNameLookup));
  VESK_CO_TRY(catalogue, forward<LayerError>(revision::repository_catalogue_of(*connection), kNameLookup));
  auto finding = co_await catalogue->repository_id_by_name(std::move(name));
  VESK_CO_TRY(id, forward<LayerError>(std::move(finding), kNameLookup));
  co_return id;
}

}  // namespace

revision::LayerResult<revision::RepoPath> layer_target_path(const revision::RepositoryContext& repository,
                                                            const std::string& target_path) {
  if (!repository.working_tree_root()) {
    return std::unexpected(
        error_set::new_traced<LayerError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  return forward_with<LayerError>(revision::repo_path_from_fs_path(repository.working_tree_root()->string(), target_path),
                                  [&] { return "Invalid path " + target_path; });
}

asio::awaitable<revision::LayerResult<base::Id16>> layer_source_repository_id(const revision::RepositoryRef& repository,
                                                                              std::string text) {
  auto parsed = base::parse_id16_hex(text);
  if (parsed && *parsed != base::Id16{}) co_return *parsed;
  co_return co_await repository_id_by_name(repository, std::move(text));
}

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository) {
  auto listing = revision::list_layers(std::move(repository));
  auto listed = co_await std::move(listing);
  co_return CallOutcome::from_result(listed);
}

asio::awaitable<CallOutcome> remove_repository_layer(revision::RepositoryRef repository,
                                                     LayerRemoveArguments arguments) {
  auto target = layer_target_path(*repository, arguments.target_path);
  if (!target) co_return CallOutcome::from_error(target.error());
  // Without a source repository the layer is chosen by its target path alone.
  base::Id16 source;
  if (!arguments.source_repository.empty()) {
    auto resolving = co_await layer_source_repository_id(repository, std::move(arguments.source_repository));
    if (!resolving) co_return CallOutcome::from_error(resolving.error());
    source = *resolving;
  }
  revision::LayerRemoveRequest request{std::move(*target), source, arguments.purge, arguments.force};
  auto removing = revision::remove_layer(std::move(repository), std::move(request));
  auto removed = co_await std::move(removing);
  co_return CallOutcome::from_result(removed);
}

}  // namespace vesk::api
