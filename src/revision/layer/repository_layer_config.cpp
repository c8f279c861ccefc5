/*
 * Reads the layer configuration of a working copy and changes single layers in it. Both update
 * functions hand a small change to one shared routine, which loads the file, finds the layer,
 * applies the change in memory and saves the whole configuration. Nothing is written unless the
 * load succeeded and the layer was found, so a failed lookup leaves the file as it was.
 */
#include "revision/layer/repository_layer_config.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "revision/config/layer_config_file.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kLayerConfigTarget = "vesk_revision::layer";

// Hands out a copy of the root path, so callers can move it into the path lookup without touching
// the context.
LayerResult<std::filesystem::path> working_tree_of(const RepositoryContext& repository) {
  if (!repository.working_tree_root()) {
    return std::unexpected(error_set::new_traced<error_set::LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  return *repository.working_tree_root();
}

}  // namespace

asio::awaitable<LayerResult<LayerConfig>> load_repository_layer_config(RepositoryRef repository) {
  VESK_CO_TRY(root, working_tree_of(*repository));
  std::filesystem::path path = co_await layer_config_path(std::move(root));
  co_return co_await load_layer_config(std::move(path));
}

namespace {

// Loads `layer.toml`, applies `change` to the first layer mounted at `target_path` from
// `layer_repository` and writes the whole file back; no other layer changes.
template <class Change>
asio::awaitable<LayerResult<void>> rewrite_layer(RepositoryRef repository, std::string target_path,
                                                 base::Id16 layer_repository, Change change) {
  VESK_CO_TRY(root, working_tree_of(*repository));
  std::filesystem::path path = co_await layer_config_path(std::move(root));
  // The path is passed as a copy because the save below still needs it.
  auto loading = load_layer_config(path);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(config, std::move(loaded));
  // Both the repository and the target path must match: one repository mounted at libs/a and at
  // libs/b makes two layers, and the repository id alone would not tell them apart.
  auto layer = std::find_if(config.layers.begin(), config.layers.end(), [&](const Layer& entry) {
    return entry.repository == layer_repository && entry.target_path == target_path;
  });
  // The layer went away since it was read: keeping quiet would lose the new value unnoticed.
  if (layer == config.layers.end()) {
    co_return std::unexpected(error_set::new_traced<error_set::LayerError>(error_set::LayerNotFound{}));
  }
  // This changes the loaded copy in place; the file sees the new value only through the save that
  // follows.
  change(*layer);
  auto saving = save_layer_config(std::move(path), config);
  auto saved = co_await std::move(saving);
  VESK_CO_TRY_VOID(std::move(saved));
  VESK_LOG_DEBUG(kLayerConfigTarget, "Saved layer config: {}", layer_config_debug_text(config));
  co_return LayerResult<void>{};
}

}  // namespace

asio::awaitable<LayerResult<void>> save_layer_staged_address(RepositoryRef repository, std::string target_path,
                                                             base::Id16 layer_repository, base::Address staged) {
  // The address is captured by value, as the change runs later, inside the rewriting coroutine.
  auto rewriting = rewrite_layer(std::move(repository), std::move(target_path), layer_repository,
                                 [staged](Layer& layer) { layer.staged = staged; });
  co_return co_await std::move(rewriting);
}

asio::awaitable<LayerResult<void>> update_layer_revision(RepositoryRef repository, base::Id16 layer_repository,
                                                         std::string target_path, base::Address current,
                                                         std::optional<base::Address> staged) {
  auto rewriting = rewrite_layer(std::move(repository), std::move(target_path), layer_repository,
                                 [current, staged](Layer& layer) {
                                   layer.current = current;
                                   // Without a staged address only `current` moves. With current A
                                   // and staged B on file, an update to C with no staged value
                                   // leaves C and B.
                                   if (staged) layer.staged = *staged;
                                 });
  co_return co_await std::move(rewriting);
}

}  // namespace vesk::revision
