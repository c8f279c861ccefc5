/*
 * Adds another repository's tree as a layer at a path of the working tree. The add first settles
 * which layer revision to use, by finding or creating the main repository's current branch on the
 * layer's server and matching a revision from there. It then checks the layer configuration for a
 * duplicate and records what the target holds before any file is written. Only then are the tree
 * and, after it, the configuration written. A failure in that last stage is rolled back from the
 * record, while earlier failures return directly.
 */
#include "revision/layer/layer_add.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_target.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/layer_list.h"
#include "revision/layer/layer_path_match.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/layer/layer_tree.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/current_states.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerTarget = "vesk_revision::layer";
constexpr std::string_view kFailedState = "Failed deserializing state";
constexpr std::string_view kNotConnected = "Not connected";
constexpr std::string_view kBranchMetadata = "Failed getting branch metadata";

std::string layer_add_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// A repository context may have no working tree; that case becomes an invalid-arguments error, as
// a layer needs a place to be written.
LayerResult<std::filesystem::path> tree_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(error_set::new_traced<LayerError>(
      error_set::InvalidArguments{"repository context has no working-tree path"}));
}

// What the add needs from the main repository: the state used to match a layer revision, and the
// branch id that is looked up on the layer's server.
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
  // The staged state wins, so the layer revision is matched against what is about to be committed.
  // The branch comes from the anchor, not from either state.
  co_return MainStates{loaded.staged ? *loaded.staged : loaded.current, current.branch};
}

// Creates the main repository's branch `branch` on the layer repository's server, parented on the
// layer repository's default branch at its latest revision; the branch's latest revision there.
asio::awaitable<LayerResult<base::Address>> create_layer_branch(const RepositoryRef& main, const RepositoryRef& layer,
                                                                const RemoteConnectionRef& connection,
                                                                base::Id16 branch, base::Id16 default_branch) {
  // Name and category are copied from the main repository's branch. A missing name fails the
  // creation, whereas a missing category becomes an empty string.
  auto syncing = co_await sync_branch_metadata(main, branch);
  VESK_CO_TRY(metadata, forward<LayerError>(std::move(syncing), kBranchMetadata));
  VESK_CO_TRY(name, forward<LayerError>(read_branch_name(metadata), kBranchMetadata));
  const std::string category = read_branch_category(metadata).value_or(std::string());
  // The default branch must be present on the server, because its latest revision becomes the new
  // branch's starting point.
  auto asking = co_await ensure_remote_branch_exists(connection, layer->repository_id(), default_branch);
  VESK_CO_TRY(default_latest, forward<LayerError>(std::move(asking), kBranchMetadata));
  VESK_LOG_DEBUG(kLayerTarget, "Creating layer repository branch {} at revision {}", name, layer_add_hex(default_latest));
  // Without a call identity the creator is sent as an empty string.
  std::string creator = current_call_identity().value_or(std::string());
  auto getting = co_await connection->revision_client(layer->repository_id());
  VESK_CO_TRY(client, forward<LayerError>(std::move(getting), kNotConnected));
  // The new branch keeps the main branch's id, which is what lets a later add look it up under
  // that same id. Its stack has one entry, the default branch at the revision just read.
  RemoteBranchCreate created{branch, name, category, std::move(creator), {BranchStackEntry{default_latest, default_branch}}};
  auto creating = co_await client->branch_create(std::move(created));
  VESK_CO_TRY(latest, forward<LayerError>(std::move(creating), "Failed to create branch in layer repository"));
  VESK_LOG_DEBUG(kLayerTarget, "Layer repository branch {} created at latest revision {}", name, layer_add_hex(latest));
  co_return latest;
}

// A file the host holds where the layer's tree has one too stays the host's: the write leaves an
// identical one in place (a different one refuses the add), and a later removal passes it over.
asio::awaitable<LayerResult<void>> warn_host_files_present(const RepositoryRef& repository,
                                                           const LayerWriteRecord& record) {
  auto loading = HostPaths::load(repository, std::vector<StateRef>());
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(host, forward<LayerError>(std::move(loaded), "Failed to read the host repository's paths"));
  for (const LayerTreeEntry& entry : record.present) {
    if (entry.kind == LayerEntryKind::Directory) continue;
    auto asking = co_await host.holds(entry.path);
    VESK_CO_TRY(held, forward<LayerError>(std::move(asking), "Failed to read the host repository's paths"));
    if (held) warn_path_left_to_host(entry.path.text());
  }
  co_return LayerResult<void>{};
}

// Writes the layer's tree and then `config`, which holds the new layer, as `layer.toml`.
asio::awaitable<LayerResult<void>> write_and_record_layer(const RepositoryRef& repository, const RepositoryRef& layer,
                                                          LayerSource source, const LayerAddRequest& request,
                                                          LayerConfig config) {
  // One pass object serves both the tree write and the recording of modification times, so the
  // times recorded are those this write collected.
  const ClonePassRef pass = new_file_inflight_limiter();
  LayerTreeWrite write{layer, std::move(source), request.source_path, request.target_path, pass, CloneFileSettings{}};
  auto writing = co_await write_layer_tree(std::move(write));
  // Runs before the write result is examined, so times gathered by a partly failed write are
  // recorded as well.
  co_await record_clone_mtimes(*pass, repository->mutable_store());
  VESK_CO_TRY_VOID(std::move(writing));

  // Reached only after the whole tree was written, so `layer.toml` does not name a layer whose
  // write failed. If saving fails, the error goes back to `add_layer`, which undoes the tree.
  VESK_CO_TRY(saving_root, tree_root(*repository));
  std::filesystem::path saving_path = co_await layer_config_path(saving_root);
  auto saving = co_await save_layer_config(std::move(saving_path), std::move(config));
  co_return saving;
}

}  // namespace

asio::awaitable<LayerResult<void>> add_layer(RepositoryRef repository, LayerAddRequest request) {
  // Checked first, so an unacceptable target is refused before any state is loaded or any server
  // contacted.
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
  // An error here is not returned. Whatever its cause, the add goes on to create the branch, and
  // if that fails too, the caller sees the creation's error.
  auto asking = co_await ensure_remote_branch_exists(connection, layer->repository_id(), main_states.branch);
  if (asking) {
    newest = *asking;
    VESK_LOG_DEBUG(kLayerTarget, "Layer repository branch exists, remote latest revision {}", layer_add_hex(newest));
  } else {
    auto creating = co_await create_layer_branch(repository, layer, connection, main_states.branch,
                                                 layer_metadata.default_branch);
    VESK_CO_TRY(latest, std::move(creating));
    newest = latest;
  }

  VESK_LOG_DEBUG(kLayerTarget, "Find matching revision");
  // `newest` is the revision the matching starts from, not necessarily the one used. The outcome
  // in `chosen.first` is what gets opened and what the configuration records.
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
    // A layer is identified by repository and target path together. The same repository may be
    // added at both libs/a and libs/b, but a second add at libs/a is refused even with a different
    // source path.
    if (existing.repository == request.repository && existing.target_path == target) {
      co_return std::unexpected(error_set::new_traced<LayerError>(error_set::AlreadyLinked{}));
    }
  }
  const Layer added{target, std::string(request.source_path.text()), request.repository, request.metadata,
                    chosen.first, base::Address{}};
  // Changes only the configuration in memory; the file stays as it was until the tree has been
  // written.
  config.layers.push_back(added);

  VESK_LOG_DEBUG(kLayerTarget, "Connecting remote storage");
  std::string call_id;
  // Outside a call there are no settings, and the session starts with an empty call id.
  if (std::optional<CallSettings> settings = current_call_settings()) call_id = std::move(settings->call_id);
  auto session = co_await connection->start_session(std::move(call_id), request.repository);
  VESK_CO_TRY_VOID(forward<LayerError>(std::move(session), kNotConnected));
  // Must come before the write, as it captures the state the undo returns to. It also needs
  // `source` intact, which is moved into the write further down.
  auto recording = record_layer_write_start(layer, source, request.target_path);
  VESK_CO_TRY(record, co_await std::move(recording));
  auto warning = warn_host_files_present(repository, record);
  VESK_CO_TRY_VOID(co_await std::move(warning));
  // Sent before the write begins, so the event announces the layer being added and does not
  // confirm success.
  send_layer_event(VESK_EVENT_LAYER_ADD, added);

  auto writing = write_and_record_layer(repository, layer, std::move(source), request, std::move(config));
  auto written = co_await std::move(writing);
  // Covers a failed tree write and a failed configuration save alike. The undo's own outcome is
  // not reported; the caller receives the original error.
  if (!written) co_await undo_layer_write(std::move(record));
  co_return written;
}

}  // namespace vesk::revision
