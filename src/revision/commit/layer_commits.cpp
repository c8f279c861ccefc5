/*
 * Commits the staged states of configured layers into their source repositories, using the
 * requesting repository's layer configuration, anchor branch and metadata. A plan read from the
 * configuration drives the loop over several layers, while a layer-scoped request looks up its one
 * layer and compares its branch head first; both end in commit_layer. That function commits,
 * writes the new revision into the configuration file unless local updates are off, and then sends
 * the event, so one layer is finished before the next is begun.
 */
#include "revision/commit/layer_commits.h"

#include <algorithm>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/commit/finish_commit.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_states.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_header.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;

// A zero staged address means nothing is staged, and one equal to the current address holds
// nothing new: staged B on current A is pending, staged A on current A is not.
bool is_pending(const Layer& layer) { return !is_zero_address(layer.staged) && layer.staged != layer.current; }

asio::awaitable<CommitResult<std::filesystem::path>> config_path(const RepositoryRef& repository) {
  auto root = working_tree_path(*repository);
  VESK_CO_TRY(working_root, into_commit_error(std::move(root)));
  std::filesystem::path path = co_await layer_config_path(std::move(working_root));
  co_return path;
}

// The branch the layer's current revision was committed on; zero when none is recorded.
asio::awaitable<base::Id16> recorded_branch(const LayerStates& states) {
  const base::Address address = state_metadata_address(*states.current);
  // Each gap yields the zero branch instead of an error: no metadata address, a blob that cannot
  // be loaded, or a blob without a branch. Callers have to read zero as unknown.
  if (is_zero_address(address)) co_return base::Id16{};
  StateRepositoryRef objects = repository_states(states.repository);
  auto blob = co_await load_metadata_blob(objects->objects(), address);
  if (!blob) co_return base::Id16{};
  auto branch = metadata_blob_get_branch(*blob);
  co_return branch ? *branch : base::Id16{};
}

asio::awaitable<CommitResult<void>> record_layer_revision(RepositoryRef repository, std::string target,
                                                          base::Address revision) {
  auto path_found = co_await config_path(repository);
  VESK_CO_TRY(path, std::move(path_found));
  // Loaded afresh for each layer instead of reusing the plan's copy, so the save builds on the
  // revisions recorded for earlier layers of the same run; the plan's copy would put their old
  // ones back.
  auto loaded = co_await load_layer_config(path);
  VESK_CO_TRY(config, forward<CommitError>(std::move(loaded), "Failed to store layer configuration"));
  auto layer = std::find_if(config.layers.begin(), config.layers.end(),
                            [&](const Layer& entry) { return entry.target_path == target; });
  if (layer == config.layers.end()) {
    co_return std::unexpected(error_set::new_traced<CommitError>(error_set::NotALayer{target}));
  }
  layer->current = revision;
  auto saved = co_await save_layer_config(std::move(path), std::move(config));
  co_return forward<CommitError>(std::move(saved), "Failed to store layer configuration");
}

std::optional<CommitSubLocation> layer_sub_location(const Layer& layer) {
  // Only when both paths are empty is the commit left unrestricted. An empty source path with the
  // target "libs/ui" still gives a sub-location: the source repository's root, read from libs/ui.
  if (layer.source_path.empty() && layer.target_path.empty()) return std::nullopt;
  return CommitSubLocation{layer.source_path, layer.target_path};
}

// Commits the layer's staged state on its current one; the new revision.
asio::awaitable<CommitResult<base::Address>> commit_layer(const CommitRequest& request, const Layer& layer,
                                                          LayerStates states, MetadataRef metadata,
                                                          base::Id16 branch) {
  VESK_LOG_DEBUG(kCommitTarget, "Committing layer revision, current revision {}, staged revision {}",
                 base::address32_to_hex_string(revision_state_address(*states.current)),
                 base::address32_to_hex_string(revision_state_address(*states.staged)));
  StagedTreeCommit commit{states.repository, states.current, states.staged, std::move(metadata),
                          std::make_shared<const LinkMessages>(), branch, layer_sub_location(layer),
                          request.stats, request.switches};
  auto committed = co_await commit_staged_tree(std::move(commit));
  VESK_CO_TRY(revision, std::move(committed));
  // Two branches are in play: the commit gets `branch`, that of the requesting repository, while
  // the event names the branch recorded with the layer's current revision.
  const base::Id16 layer_branch = co_await recorded_branch(states);
  // Without local updates the configuration keeps the old revision, but the event below is still
  // sent.
  if (!request.switches.no_local_update) {
    auto recorded = co_await record_layer_revision(request.repository, layer.target_path, revision);
    VESK_CO_TRY_VOID(std::move(recorded));
  }
  const auto [parent, merge_parent] = state_parents(*states.staged);
  send_commit_event(states.repository->repository_id(), layer_branch, revision,
                    state_revision_number(*states.staged), parent, merge_parent);
  co_return revision;
}

// The metadata of one layer's revision: the repository's, with the layer's own message if it has one.
CommitResult<MetadataRef> layer_metadata(const CommitRequest& request, const Layer& layer, const MetadataRef& shared) {
  const auto message = request.layer_messages.find(layer.target_path);
  if (message == request.layer_messages.end()) return shared;
  // `shared` also serves the other layers of the run, so the layer's message goes into a copy.
  MetadataBlob copy = *shared;
  VESK_TRY_VOID(forward<CommitError>(metadata_blob_set_string(copy, "message", message->second),
                                     "Failed to set layer commit message"));
  return std::make_shared<const MetadataBlob>(std::move(copy));
}

asio::awaitable<CommitResult<LayerStates>> open_layer(const RepositoryRef& repository, const Layer& layer) {
  auto loaded = co_await load_layer_states(repository, layer);
  co_return forward<CommitError>(std::move(loaded), "Failed to deserialize layer states");
}

}  // namespace

asio::awaitable<LayerPlan> plan_layer_commits(RepositoryRef repository) {
  LayerPlan plan;
  auto path = co_await config_path(repository);
  if (!path) co_return plan;
  auto loaded = co_await load_layer_config(*path);
  if (!loaded) co_return plan;
  for (const Layer& layer : loaded->layers) {
    if (base::log_level_passes(base::LogLevel::Debug)) {
      std::string text;
      append_layer_debug(text, layer);
      VESK_LOG_DEBUG(kCommitTarget, "Layer status: {}", text);
    }
    // Layers that are not pending stay in the plan as well, because a forced commit also takes
    // those whose staged state equals the current one.
    if (is_pending(layer)) plan.pending = true;
  }
  plan.layers = std::move(loaded->layers);
  co_return plan;
}

asio::awaitable<CommitResult<void>> commit_pending_layers(const CommitRequest& request, LayerPlan plan,
                                                          MetadataRef metadata) {
  // Returns before the anchor is loaded, so an unreadable anchor cannot fail this step when there
  // are no layers.
  if (plan.layers.empty()) co_return CommitResult<void>{};
  auto anchor = co_await load_current_anchor(request.repository);
  VESK_CO_TRY(current, forward<CommitError>(std::move(anchor), "Failed to deserialize current revision anchor"));
  for (const Layer& layer : plan.layers) {
    // Force does not change the outcome for a zero staged address, which is skipped either way,
    // while staged A on current A is skipped only without force. The first failure ends the loop,
    // and layers committed before it keep their recorded revisions.
    if (is_zero_address(layer.staged)) continue;
    if (!request.switches.force && layer.staged == layer.current) continue;
    auto opened = co_await open_layer(request.repository, layer);
    VESK_CO_TRY(states, std::move(opened));
    VESK_CO_TRY(layer_blob, layer_metadata(request, layer, metadata));
    auto committed = co_await commit_layer(request, layer, std::move(states), std::move(layer_blob), current.branch);
    VESK_CO_TRY_VOID(std::move(committed));
  }
  co_return CommitResult<void>{};
}

asio::awaitable<CommitResult<base::Address>> commit_one_layer(CommitRequest request, MetadataArrays arrays) {
  // The caller must have set `request.layer`, which is dereferenced here.
  const std::string target = *request.layer;
  auto path_found = co_await config_path(request.repository);
  VESK_CO_TRY(path, forward(std::move(path_found), "Failed to load layer configuration"));
  auto loaded = co_await load_layer_config(path);
  VESK_CO_TRY(config, forward<CommitError>(std::move(loaded), "Failed to load layer configuration"));
  auto found = std::find_if(config.layers.begin(), config.layers.end(),
                            [&](const Layer& entry) { return entry.target_path == target; });
  if (found == config.layers.end()) {
    co_return std::unexpected(error_set::new_traced<CommitError>(error_set::NotALayer{target}));
  }
  const Layer layer = *found;
  auto opened = co_await open_layer(request.repository, layer);
  VESK_CO_TRY(states, std::move(opened));
  if (is_zero_address(layer.staged) || (!request.switches.force && layer.staged == layer.current)) {
    co_return std::unexpected(error_set::new_traced<CommitError>(error_set::NothingStaged{}));
  }
  auto anchor = co_await load_current_anchor(request.repository);
  VESK_CO_TRY(current, forward<CommitError>(std::move(anchor), "Failed to deserialize current revision anchor"));
  const base::Id16 layer_branch = co_await recorded_branch(states);
  if (!request.switches.force) {
    auto head_loaded = co_await load_branch_head(states.repository, layer_branch);
    // A head that cannot be loaded counts as zero, and zero lets the commit pass, so only a known
    // head elsewhere stops it. With the layer at A, head A or zero goes on and head B gives
    // BranchAdvanced.
    const base::Address head = head_loaded ? *head_loaded : base::Address{};
    if (head != base::Address{} && head != layer.current) {
      co_return std::unexpected(error_set::new_traced<CommitError>(error_set::BranchAdvanced{}));
    }
  }
  // Built only once the checks have passed. The metadata gets the branch of the requesting
  // repository's anchor, not `layer_branch`, which serves the head check alone.
  auto built = co_await write_revision_metadata(new_metadata_buffer(), request.repository, current.branch,
                                                request.message, std::move(arrays));
  VESK_CO_TRY(metadata, std::move(built));
  auto committed = co_await commit_layer(request, layer, std::move(states), std::move(metadata), current.branch);
  co_return committed;
}

}  // namespace vesk::revision
