#include "revision/layer/repository_layer_config.h"

#include <filesystem>
#include <utility>

#include "revision/config/layer_config_file.h"

namespace vesk::revision {

asio::awaitable<LayerResult<LayerConfig>> load_repository_layer_config(RepositoryRef repository) {
  if (!repository->working_tree_root()) {
    co_return std::unexpected(error_set::new_traced<error_set::LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  std::filesystem::path root = *repository->working_tree_root();
  std::filesystem::path path = co_await layer_config_path(std::move(root));
  co_return co_await load_layer_config(std::move(path));
}

}  // namespace vesk::revision
