#include "revision/layer/layer_add.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/clone/clone_tree.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_target.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/layer_list.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerTarget = "vesk_revision::layer";
constexpr std::string_view kFailedState = "Failed deserializing state";
constexpr std::string_view kNotConnected = "Not connected";
constexpr std::string_view kBranchMetadata = "Failed getting branch metadata";

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

LayerResult<std::filesystem::path> tree_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(error_set::new_traced<LayerError>(
      error_set::InvalidArguments{"repository context has no working-tree path"}));
}

struct MainStates {
  StateRef staged;  // the current state when nothing is staged
  base::Id16 branch;
};

asio::awaitable<LayerResult<MainStates>> load_main_states(const RepositoryRef& repository) {
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<LayerError>(std::move(anchor), kFailedState));
  RepositoryAnchors anchors(repository);
  const StateRepositoryRef states = repository_states(repository);
  auto loading = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(loaded, forward<LayerError>(std::move(loading), kFailedState));
  co_return MainStates{loaded.staged ? *loaded.staged : loaded.current, current.branch};
}

// Creates the main repository's branch `branch` on the layer repository's server, parented on the
// layer repository's default branch at its latest revision; the branch's latest revision there.
asio::awaitable<LayerResult<base::Address>> create_layer_branch(const RepositoryRef& main, const RepositoryRef& layer,
                                                                const RemoteConnectionRef& connection,
                                                                base::Id16 branch, base::Id16 default_branch) {
  auto syncing = co_await sync_branch_metadata(main, branch);
  VESK_CO_TRY(metadata, forward<LayerError>(std::move(syncing), kBranchMetadata));
  VESK_CO_TRY(name, forward<LayerError>(read_branch_name(metadata), kBranchMetadata));
  const std::string category = read_branch_category(metadata).value_or(std::string());
  auto asking = co_await ensure_remote_branch_exists(connection, layer->repository_id(), default_branch);
  VESK_CO_TRY(default_latest, forward<LayerError>(std::move(asking), kBranchMetadata));
  VESK_LOG_DEBUG(kLayerTarget, "Creating layer repository branch {} at revision {}", name, hex(default_latest));
  std::string creator = current_call_identity().value_or(std::string());
  auto getting = co_await connection->revision_client(layer->repository_id());
  VESK_CO_TRY(client, forward<LayerError>(std::move(getting), kNotConnected));
  RemoteBranchCreate created{branch, name, category, std::move(creator), {BranchStackEntry{default_latest, default_branch}}};
  auto creating = co_await client->branch_create(std::move(created));
  VESK_CO_TRY(latest, forward<LayerError>(std::move(creating), "Failed to create branch in layer repository"));
  VESK_LOG_DEBUG(kLayerTarget, "Layer repository branch {} created at latest revision {}", name, hex(latest));
  co_return latest;
}

struct LayerSource {
  StateRef state;
  NodeId node = kNoNode;
};

// The chosen layer state and the node of the source directory in it.
asio::awaitable<LayerResult<LayerSource>> open_layer_source(const RepositoryRef& layer, const base::Address& revision,
                                                            const RepoPath& source_path) {
  VESK_LOG_DEBUG(kLayerTarget, "Load layer revision state {}", hex(revision));
  const StateRepositoryRef states = repository_states(layer);
  auto loading = co_await deserialize_state(revision, *states);
  VESK_CO_TRY(state, forward<LayerError>(std::move(loading), kFailedState));
  const std::string source(source_path.text());
  VESK_LOG_DEBUG(kLayerTarget, "Find layer revision source node for {}", source);
  auto finding = co_await find_node_link(state, *states, source);
  VESK_CO_TRY(found, forward_with<LayerError>(std::move(finding), [&] { return fmt::format("Invalid path {}", source); }));
  VESK_LOG_DEBUG(kLayerTarget, "Layer revision source node is NodeLink {{ node: {}, repository_id: {}, state: {} }}",
                 found.node, base::id16_to_hex_string(found.repository_id), hex(found.state_address));
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(fmt::format("Invalid path {}", source)));
  }
  if (found.repository_id != layer->repository_id()) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(
        "Layer path is in a linked repository itself, create the layer using the target repository directly"));
  }
  auto reading = co_await read_node_in_state(state, *states, found.node);
  VESK_CO_TRY(node, forward<LayerError>(std::move(reading), kFailedState));
  if ((node.flags & (node_flags::File | node_flags::Link)) != 0) {
    co_return std::unexpected(
        error_set::internal_from_text<LayerError>("Layer target path must be a directory in the layer repository"));
  }
  co_return LayerSource{std::move(state), found.node};
}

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

asio::awaitable<LayerResult<void>> add_layer(RepositoryRef repository, LayerAddRequest request) {
  VESK_CO_TRY_VOID(check_layer_target(request.target_path.text()));
  VESK_CO_TRY(main_states, co_await load_main_states(repository));
  VESK_LOG_DEBUG(kLayerTarget, "Resolve repository layer source {} path {}", base::id16_to_hex_string(request.repository),
                 request.source_path.text());
  const RepositoryRef layer = co_await connect_layer_repository_remote(repository, request.repository);
  auto connecting = co_await get_remote_connection(*layer);
  VESK_CO_TRY(connection, forward<LayerError>(std::move(connecting), kNotConnected));
  auto loading_metadata = load_repository_metadata_record(layer);
  auto loaded_metadata = co_await std::move(loading_metadata);
  VESK_CO_TRY(layer_metadata, forward<LayerError>(std::move(loaded_metadata), "Failed to load repository metadata"));

  base::Address newest;
  auto asking = co_await ensure_remote_branch_exists(connection, layer->repository_id(), main_states.branch);
  if (asking) {
    newest = *asking;
    VESK_LOG_DEBUG(kLayerTarget, "Layer repository branch exists, remote latest revision {}", hex(newest));
  } else {
    auto creating = co_await create_layer_branch(repository, layer, connection, main_states.branch,
                                                 layer_metadata.default_branch);
    VESK_CO_TRY(latest, std::move(creating));
    newest = latest;
  }

  VESK_LOG_DEBUG(kLayerTarget, "Find matching revision");
  auto resolving = co_await resolve_layer_source_revision(newest, request.metadata, repository, layer,
                                                          main_states.staged);
  VESK_CO_TRY(chosen, std::move(resolving));
  auto opening = co_await open_layer_source(layer, chosen.first, request.source_path);
  VESK_CO_TRY(source, std::move(opening));

  VESK_CO_TRY(root, tree_root(*repository));
  std::filesystem::path config_path = co_await layer_config_path(root);
  auto config_loading = co_await load_layer_config(config_path);
  VESK_CO_TRY(config, std::move(config_loading));
  const std::string target(request.target_path.text());
  for (const Layer& existing : config.layers) {
    if (existing.repository == request.repository && existing.target_path == target) {
      co_return std::unexpected(error_set::new_traced<LayerError>(error_set::AlreadyLinked{}));
    }
  }
  const Layer added{target, std::string(request.source_path.text()), request.repository, request.metadata,
                    chosen.first, base::Address{}};
  config.layers.push_back(added);

  const std::filesystem::path directory = join_repo_path(root, request.target_path);
  VESK_LOG_DEBUG(kLayerTarget, "Connecting remote storage");
  std::string call_id;
  if (std::optional<CallSettings> settings = current_call_settings()) call_id = std::move(settings->call_id);
  auto session = co_await connection->start_session(std::move(call_id), request.repository);
  VESK_CO_TRY_VOID(forward<LayerError>(std::move(session), kNotConnected));
  send_layer_event(VESK_EVENT_LAYER_ADD, added);

  VESK_CO_TRY_VOID(co_await make_target_directory(directory));
  const ClonePassRef pass = new_file_inflight_limiter();
  CloneTreeRequest clone{layer, source.state, source.node, request.source_path, request.target_path, pass,
                         CloneFileSettings{}};
  auto cloning = co_await clone_linked_repository_tree(std::move(clone));
  co_await record_clone_mtimes(*pass, repository->mutable_store());
  VESK_CO_TRY_VOID(forward<LayerError>(std::move(cloning), "Failed cloning target layer"));

  VESK_CO_TRY(saving_root, tree_root(*repository));
  std::filesystem::path saving_path = co_await layer_config_path(saving_root);
  auto saving = co_await save_layer_config(std::move(saving_path), std::move(config));
  VESK_CO_TRY_VOID(std::move(saving));
  co_return LayerResult<void>{};
}

}  // namespace vesk::revision
