#include "api/layer/layer_operations.h"

#include <utility>

#include "revision/layer/layer_list.h"
#include "revision/layer/layer_remove.h"
#include "revision/path/resolve.h"

namespace vesk::api {
namespace {

using error_set::LayerError;

revision::LayerResult<revision::RepoPath> target_repo_path(const revision::RepositoryContext& repository,
                                                           const std::string& target_path) {
  if (!repository.working_tree_root()) {
    return std::unexpected(
        error_set::new_traced<LayerError>(error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  return forward_with<LayerError>(revision::repo_path_from_fs_path(repository.working_tree_root()->string(), target_path),
                                  [&] { return "Invalid path " + target_path; });
}

// The all-zero id for an empty text, else the id its 32 hexadecimal digits give. Looking a
// repository up by its name needs the server's repository service, which this library does not
// reach from an opened repository yet: such a text is refused.
revision::LayerResult<base::Id16> source_repository_id(const std::string& text) {
  if (text.empty()) return base::Id16{};
  auto parsed = base::parse_id16_hex(text);
  if (parsed && *parsed != base::Id16{}) return *parsed;
  return std::unexpected(error_set::internal_from_text<LayerError>("Failed to resolve layer repository name"));
}

}  // namespace

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository) {
  auto listing = revision::list_layers(std::move(repository));
  auto listed = co_await std::move(listing);
  co_return CallOutcome::from_result(listed);
}

asio::awaitable<CallOutcome> remove_repository_layer(revision::RepositoryRef repository,
                                                     LayerRemoveArguments arguments) {
  auto target = target_repo_path(*repository, arguments.target_path);
  if (!target) co_return CallOutcome::from_error(target.error());
  auto source = source_repository_id(arguments.source_repository);
  if (!source) co_return CallOutcome::from_error(source.error());
  revision::LayerRemoveRequest request{std::move(*target), *source, arguments.purge, arguments.force};
  auto removing = revision::remove_layer(std::move(repository), std::move(request));
  auto removed = co_await std::move(removing);
  co_return CallOutcome::from_result(removed);
}

}  // namespace vesk::api
