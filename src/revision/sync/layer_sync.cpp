/*
 * Works in two phases joined by `LayerSyncEntry`. `resolve_layer_revisions` reads `layer.toml`,
 * checks every layer it reaches and pairs it with a source revision; `sync_layers` later takes
 * those entries and runs `sync_layer` on each, which writes the files and then the record.
 * Choosing before writing lets a bad path or a disagreement between layers stop the sync while the
 * working tree is still unchanged. The branch switch skips the first phase and calls `sync_layer`
 * with a revision it chose itself.
 */
#include "revision/sync/layer_sync.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/error_log.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/layer_file_sync.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kLayerSyncTarget = "vesk_revision::revision::sync";
// The context of a layer whose files or record could not be brought along (the text as it stands).
constexpr std::string_view kLayerSyncFailed = "Failed to synchornize a layer";

std::string layer_sync_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// The layer's debug form, for log lines only.
std::string layer_text(const Layer& layer) {
  std::string text;
  append_layer_debug(text, layer);
  return text;
}

// Loads from whichever repository is passed in: the resolving phase reads main revisions with it,
// `sync_layer` the layer repository's own. The error names the address that could not be loaded.
asio::awaitable<RealizeResult<StateRef>> load_layer_sync_state(const RepositoryRef& repository,
                                                               const base::Address& address) {
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(address, *states);
  auto loaded = co_await std::move(loading);
  co_return forward_with<RealizeError>(std::move(loaded),
                                       [&] { return "Failed to deserialize state " + layer_sync_hex(address); });
}

// A layer path from `layer.toml`: relative to the root, never leading outside the working tree.
RealizeResult<RepoPath> layer_path(const std::string& text) {
  return forward<RealizeError>(repo_path_from_relative(text), "Invalid layer path configuration");
}

// The main revision a layer matched, when it is not the working copy's current one: every layer
// must agree on it, or the sync cannot tell which main revision to go to.
RealizeResult<void> accept_main_revision(const base::Address& matched, const base::Address& current,
                                         std::optional<base::Address>& nearest) {
  // A match with the current revision is accepted and leaves `nearest` as it is. Otherwise the
  // first match sets it: if one layer matches M, a second matching M passes and a third matching N
  // fails.
  if (matched == current) return {};
  if (!nearest || *nearest == matched) {
    nearest = matched;
    return {};
  }
  return std::unexpected(error_set::log_error(error_set::internal_from_text<RealizeError>(
      "Layers have diverging matching main repository revisions")));
}

}  // namespace

asio::awaitable<RealizeResult<LayerResolution>> resolve_layer_revisions(RepositoryRef repository,
                                                                        base::Address target, StateRef current,
                                                                        base::Id16 branch) {
  LayerResolution resolution;
  // A zero branch id means there is no branch to look for in the layer repositories, so
  // `layer.toml` is not even read.
  if (branch == base::Id16{}) co_return resolution;
  auto loading = load_repository_layer_config(repository);
  auto loaded = co_await std::move(loading);
  // No readable `layer.toml` is a working copy without layers.
  if (!loaded) co_return resolution;
  if (!loaded->layers.empty()) VESK_LOG_INFO(kLayerSyncTarget, "Resolving layer revisions");
  const base::Address current_revision = revision_state_address(*current);
  for (Layer& layer : loaded->layers) {
    // A layer whose files cannot be synchronised stops the sync here, before the working tree is
    // written, so that a refused sync leaves the tree at the revision its anchor names.
    VESK_CO_TRY(target_path, layer_path(layer.target_path));
    VESK_CO_TRY(source_path, layer_path(layer.source_path));
    VESK_CO_TRY_VOID(check_layer_files_syncable(target_path, source_path));
    RepositoryRef source = co_await connect_layer_repository_remote(repository, layer.repository);
    auto finding = find_layer_branch_latest_revision(source, branch);
    auto latest = co_await std::move(finding);
    // The path checks come before this point, so an invalid path fails the sync even for a layer
    // that would be left out here.
    if (!latest) {
      VESK_LOG_DEBUG(kLayerSyncTarget, "Layer {} has no revision on branch, skipping",
                     base::id16_to_hex_string(layer.repository));
      continue;
    }
    // With target T, the first layer searches from T. If it matches a main revision M other than
    // the current one, the next layer searches from M; if it matches the current one, the next
    // starts from T again.
    const base::Address start = resolution.nearest_main_revision.value_or(target);
    VESK_CO_TRY(start_state, co_await load_layer_sync_state(repository, start));
    auto matching = resolve_layer_source_revision(*latest, layer.metadata, repository, source, start_state);
    auto matched = co_await std::move(matching);
    VESK_CO_TRY(pair, forward<RealizeError>(std::move(matched), "Failed to find a matching revision for a layer"));
    const auto& [layer_revision, main_revision] = pair;
    // Must pass before the entry is added: a layer that disagrees ends the whole resolution, and
    // no partial list is returned.
    VESK_CO_TRY_VOID(accept_main_revision(main_revision, current_revision, resolution.nearest_main_revision));
    VESK_LOG_DEBUG(kLayerSyncTarget, "Layer {} found revision {} matching main revision {}", layer_text(layer),
                   layer_sync_hex(layer_revision), layer_sync_hex(main_revision));
    // The layer is moved out of the loaded config, so this has to stay the last use of it in the
    // loop.
    resolution.layers.push_back(LayerSyncEntry{std::move(layer), layer_revision});
  }
  co_return resolution;
}

asio::awaitable<RealizeResult<HostPaths>> load_host_paths(RepositoryRef repository, std::vector<StateRef> moving_to) {
  auto loading = co_await HostPaths::load(std::move(repository), std::move(moving_to));
  co_return forward<RealizeError>(std::move(loading), "Failed to read the host repository's paths");
}

// Everything that can fail without touching the disk comes first: connecting, both paths and both
// states. Only then are files written, and the record in `layer.toml` follows last, so it never
// names a revision whose files failed to sync.
asio::awaitable<RealizeResult<void>> sync_layer(const LayerSyncEntry& entry, const RepositoryRef& repository,
                                                const SyncOptions& options, const HostPaths& host) {
  const Layer& layer = entry.layer;
  VESK_LOG_DEBUG(kLayerSyncTarget, "Synchronizing layer {}", layer_text(layer));
  RepositoryRef source = co_await connect_layer_repository_remote(repository, layer.repository);
  VESK_CO_TRY(target_path, layer_path(layer.target_path));
  VESK_CO_TRY(source_path, layer_path(layer.source_path));
  VESK_LOG_INFO(kLayerSyncTarget, "Sync layer {} in {}", base::id16_to_hex_string(source->repository_id()),
                path_as_str(target_path));
  // Both states come from the layer repository, not from the main one, because a layer's addresses
  // name revisions of its source.
  VESK_CO_TRY(current, co_await load_layer_sync_state(source, layer.current));
  VESK_CO_TRY(target, co_await load_layer_sync_state(source, entry.revision));
  VESK_LOG_INFO(kLayerSyncTarget, "Current state         : {}\n revision {}", layer_sync_hex(layer.current),
                state_revision_number(*current));
  VESK_LOG_INFO(kLayerSyncTarget, "Synchronizing to state: {}\n revision {}", layer_sync_hex(entry.revision),
                state_revision_number(*target));

  auto syncing = sync_layer_files(source, current, target, target_path, source_path, options, host);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(synced), kLayerSyncFailed));
  // A dry run writes no file, so recording the new revision would leave `layer.toml` naming
  // files the working tree does not hold.
  if (options.dry_run) co_return RealizeResult<void>{};
  // The repository id and the path below the root together pick the record to change. The empty
  // last argument leaves the staged address as it was.
  auto recording = update_layer_revision(repository, layer.repository, std::string(path_as_str(target_path)),
                                         entry.revision, std::nullopt);
  auto recorded = co_await std::move(recording);
  co_return forward<RealizeError>(std::move(recorded), kLayerSyncFailed);
}

asio::awaitable<RealizeResult<void>> sync_layers(std::vector<LayerSyncEntry> layers, RepositoryRef repository,
                                                 StateRef host_target, SyncOptions options) {
  // Without layers the host's paths are not needed, so they are not loaded.
  if (layers.empty()) co_return RealizeResult<void>{};
  // The target state is handed over explicitly, so that paths found only in it also count as the
  // host's. The branch switch can pass an empty list, because there the anchors already name the
  // new revision.
  std::vector<StateRef> moving_to{std::move(host_target)};
  auto loading = load_host_paths(repository, std::move(moving_to));
  VESK_CO_TRY(host, co_await std::move(loading));
  // All layers share the one set of host paths loaded above, and each is finished, record
  // included, before the next begins.
  for (const LayerSyncEntry& entry : layers) {
    auto syncing = sync_layer(entry, repository, options, host);
    VESK_CO_TRY_VOID(co_await std::move(syncing));
  }
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
