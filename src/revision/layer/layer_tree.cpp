#include "revision/layer/layer_tree.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/types/typed_bytes.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/clone/clone_tree.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerTreeTarget = "vesk_revision::layer";
constexpr std::string_view kLayerTreeFailedState = "Failed deserializing state";

asio::awaitable<LayerResult<void>> make_target_directory(std::filesystem::path directory) {
  auto making = [directory = std::move(directory)]() -> LayerResult<void> {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error) return {};
    return std::unexpected(error_set::add_context(
        error_set::internal_from_text<LayerError>(fmt::format("{}: {}", directory.native(), error.message())),
        "Failed to create the target directory for layer"));
  };
  co_return co_await base::run_blocking(std::move(making));
}

}  // namespace

asio::awaitable<LayerResult<LayerSource>> open_layer_source(const RepositoryRef& layer, const base::Address& revision,
                                                            const RepoPath& source_path) {
  VESK_LOG_DEBUG(kLayerTreeTarget, "Load layer revision state {}", base::address32_to_hex_string(revision));
  const StateRepositoryRef states = repository_states(layer);
  auto loading = co_await deserialize_state(revision, *states);
  VESK_CO_TRY(state, forward<LayerError>(std::move(loading), kLayerTreeFailedState));
  const std::string source(source_path.text());
  VESK_LOG_DEBUG(kLayerTreeTarget, "Find layer revision source node for {}", source);
  auto finding = co_await find_node_link(state, *states, source);
  VESK_CO_TRY(found, forward_with<LayerError>(std::move(finding), [&] { return fmt::format("Invalid path {}", source); }));
  VESK_LOG_DEBUG(kLayerTreeTarget, "Layer revision source node is NodeLink {{ node: {}, repository_id: {}, state: {} }}",
                 found.node, base::id16_to_hex_string(found.repository_id),
                 base::address32_to_hex_string(found.state_address));
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(fmt::format("Invalid path {}", source)));
  }
  if (found.repository_id != layer->repository_id()) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(
        "Layer path is in a linked repository itself, create the layer using the target repository directly"));
  }
  auto reading = co_await read_node_in_state(state, *states, found.node);
  VESK_CO_TRY(node, forward<LayerError>(std::move(reading), kLayerTreeFailedState));
  if ((node.flags & (node_flags::File | node_flags::Link)) != 0) {
    co_return std::unexpected(
        error_set::internal_from_text<LayerError>("Layer target path must be a directory in the layer repository"));
  }
  co_return LayerSource{std::move(state), found.node};
}

asio::awaitable<LayerResult<void>> write_layer_tree(LayerTreeWrite write) {
  const std::optional<std::filesystem::path>& root = write.layer->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::new_traced<LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  VESK_CO_TRY_VOID(co_await make_target_directory(join_repo_path(*root, write.target_path)));
  CloneTreeRequest clone{std::move(write.layer), std::move(write.source.state), write.source.node,
                         std::move(write.source_path), std::move(write.target_path), std::move(write.pass),
                         write.settings};
  auto cloning = co_await clone_linked_repository_tree(std::move(clone));
  co_return forward<LayerError>(std::move(cloning), "Failed cloning target layer");
}

}  // namespace vesk::revision
