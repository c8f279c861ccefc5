#include "revision/status/repository_status.h"

#include <memory>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_states.h"
#include "revision/content/state_content_access.h"
#include "revision/scan/scan_types.h"
#include "revision/scan/tree_preload.h"
#include "base/runtime/join_set.h"
#include "revision/state/current_states.h"
#include "revision/state/node_lookup.h"
#include "revision/state/store_state.h"
#include "revision/status/status_changes.h"
#include "revision/status/status_count.h"
#include "revision/status/status_revision.h"

namespace vesk::revision {
namespace {

// The anchors as this run read them: the current address once (with the branch beside it), the
// staged one from the store.
class ReadAnchors final : public StateAnchors {
 public:
  ReadAnchors(RepositoryRef context, base::Address current) : context_(std::move(context)), current_(current) {}

  asio::awaitable<AccessResult<base::Address>> load_current_anchor() override { co_return current_; }
  asio::awaitable<AccessResult<std::optional<base::Address>>> load_staged_anchor() override {
    co_return co_await revision::load_staged_anchor(context_);
  }

 private:
  RepositoryRef context_;
  base::Address current_;
};

// The layers of the working copy with their states; no readable layer file means no layers.
asio::awaitable<StatusResult<std::vector<LayerStatus>>> load_status_layers(const RepositoryRef& context) {
  std::vector<LayerStatus> layers;
  auto root = working_tree_path(*context);
  if (!root) co_return layers;
  auto path = co_await layer_config_path(*root);
  auto config = co_await load_layer_config(std::move(path));
  if (!config) co_return layers;
  for (Layer& layer : config->layers) {
    auto loaded = co_await load_layer_states(context, layer);
    VESK_CO_TRY(states, with_status_context(std::move(loaded), "deserializing layer state"));
    layers.push_back(LayerStatus{std::move(layer), std::move(states.repository), std::move(states.current),
                                 std::move(states.staged)});
  }
  co_return layers;
}

// The layers whose source path exists in their staged state, as the scan mounts them.
asio::awaitable<LinkedEntries> layer_mounts(const std::vector<LayerStatus>& layers) {
  auto mounts = std::make_shared<std::vector<LinkedEntry>>();
  for (const LayerStatus& layer : layers) {
    ScanHandles handles = make_scan_handles(layer.context, layer.staged);
    auto found = co_await find_node_link(layer.staged, *handles.states, layer.layer.source_path);
    if (!found || found->node == kNoNode) {
      VESK_LOG_DEBUG(kStatusTarget, "Skipping layer mount {} \u2014 source path {} not found in layer state",
                     layer.layer.target_path, layer.layer.source_path);
      continue;
    }
    mounts->push_back(LinkedEntry{layer.layer.target_path, std::move(handles), found->node});
  }
  co_return mounts;
}

// Stores the staged state the run changed, as a child of the current revision when it was the
// current state's stand-in.
asio::awaitable<StatusResult<void>> store_changed_staged(const RepositoryRef& context, const StateRef& current,
                                                         const StateRef& staged, bool had_own_staged) {
  if (!had_own_staged) {
    set_state_revision_number(*staged, 0);
    set_state_parent(*staged, revision_state_address(*current));
    set_state_merge_parent(*staged, base::Address{});
    set_state_metadata_address(*staged, base::Address{});
  }
  auto stored = co_await store_revision_state(staged, repository_states(context));
  VESK_CO_TRY(address, with_status_context(std::move(stored), "serializing staged revision state"));
  auto anchored = co_await store_staged_anchor(context, address);
  VESK_CO_TRY_VOID(with_status_context(std::move(anchored), "serializing staged revision anchor"));
  co_return StatusResult<void>{};
}

// The steps after the revision information, run beside it: every step that reports waits for it
// first, and the run stops once it finds it failed. Only a scan runs beside it: the count and the
// staged phase report as they go, so they wait for it before they start.
asio::awaitable<StatusResult<void>> steps_beside_revision(const RepositoryRef& context, const StateRef& current,
                                                          const StateRef& staged, bool had_own_staged,
                                                          bool staged_changes_exist,
                                                          const std::vector<StatusPath>& wanted,
                                                          const std::vector<LayerStatus>& layers,
                                                          const LinkedEntries& mounts, RepositoryStatusOptions options,
                                                          const std::shared_ptr<StatusRevisionStep>& revision) {
  const bool staged_phase = options.staged && staged_changes_exist;
  const bool scan_beside = options.scan && !options.count && !options.revision_only && !staged_phase;
  if (!scan_beside) {
    const bool revised = co_await revision->reported();
    if (!revised) co_return StatusResult<void>{};
  }
  if (options.count) {
    auto counted = co_await count_status_tree(context, staged, wanted, layers);
    VESK_CO_TRY_VOID(std::move(counted));
  }
  if (options.revision_only) co_return StatusResult<void>{};

  auto summary = std::make_shared<StatusSummary>();
  if (staged_phase) {
    auto reported = co_await run_staged_phase(context, current, staged, wanted, layers, summary,
                                              StagedReportOptions{options.scan, options.check_dirty});
    VESK_CO_TRY_VOID(std::move(reported));
  }
  if (options.scan) {
    auto scanned = co_await run_scan_phase(context, staged, current, wanted, mounts, summary, revision);
    VESK_CO_TRY_VOID(std::move(scanned));
  }
  const bool revised = co_await revision->reported();
  if (!revised) co_return StatusResult<void>{};
  if (options.scan || options.check_dirty) send_status_summary(*summary);

  if ((staged_changes_exist || options.scan) && state_header_is_dirty(*staged) && context->write_token()) {
    auto stored = co_await store_changed_staged(context, current, staged, had_own_staged);
    VESK_CO_TRY_VOID(std::move(stored));
  }
  co_return StatusResult<void>{};
}

// The steps of a status once its states and layers are read: the layer mounts, then the revision
// information with the phases the options ask for beside it. The revision's failure is the run's
// when both fail: it comes first in the run's order.
asio::awaitable<StatusResult<void>> status_from_states(const RepositoryRef& context, const Anchor& anchor,
                                                       const StateRef& current, const StateRef& staged,
                                                       bool had_own_staged, const std::vector<StatusPath>& wanted,
                                                       std::vector<LayerStatus> layers,
                                                       RepositoryStatusOptions options) {
  bool staged_changes_exist = had_own_staged;
  for (const LayerStatus& layer : layers) {
    const base::Address layer_staged = revision_state_address(*layer.staged);
    if (layer_staged != base::Address{} && layer_staged != revision_state_address(*layer.current)) {
      staged_changes_exist = true;
    }
  }
  const LinkedEntries mounts = co_await layer_mounts(layers);

  auto revision = std::make_shared<StatusRevisionStep>(
      StatusRevisionInputs{context, current, staged, staged_changes_exist, anchor.branch, options.sync_point});
  auto stepped = co_await steps_beside_revision(context, current, staged, had_own_staged, staged_changes_exist, wanted,
                                                layers, mounts, options, revision);
  const bool revised = co_await revision->reported();
  if (!revised) co_return std::unexpected(revision->take_failure());
  co_return stepped;
}

}  // namespace

std::vector<StatusPath> normalize_status_paths(std::optional<std::vector<RepoPath>> paths) {
  std::vector<StatusPath> out;
  if (paths) {
    auto minimized = minimize_paths(std::move(*paths));
    if (minimized) {
      for (RepoPath& path : *minimized) out.emplace_back(std::move(path));
    }
  }
  if (out.empty()) out.emplace_back(std::nullopt);
  return out;
}

asio::awaitable<StatusResult<void>> repository_status(RepositoryRef context, std::optional<std::vector<RepoPath>> paths,
                                                      RepositoryStatusOptions options) {
  if (options.reset) {
    auto dropped = co_await store_staged_anchor(context, base::Address{});
    VESK_CO_TRY_VOID(with_status_context(std::move(dropped), "dropping staged anchor for status reset"));
  }
  const std::vector<StatusPath> wanted = normalize_status_paths(std::move(paths));

  auto anchor_loaded = co_await load_current_anchor(context);
  VESK_CO_TRY(anchor, with_status_context(std::move(anchor_loaded), "deserializing current and staged state"));
  const StateRepositoryRef repository = repository_states(context);
  ReadAnchors anchors(context, anchor.address);
  // The layers are read beside the states, which they do not need; a failure of the states is still
  // the run's, as it comes first.
  base::JoinHandle<StatusResult<std::vector<LayerStatus>>> layers_loading = base::spawn(load_status_layers(context));
  auto states_loaded = co_await load_current_and_staged_states(anchors, *repository);
  auto layers_joined = co_await layers_loading.join();
  VESK_CO_TRY(states, with_status_context(std::move(states_loaded), "deserializing current and staged state"));
  if (!layers_joined) {
    co_return std::unexpected(
        error_set::internal_from_text<error_set::RepositoryStatusError>("Status layers task failed"));
  }
  VESK_CO_TRY(layers, std::move(*layers_joined));
  const StateRef current = states.current;
  const bool had_own_staged = states.staged.has_value();
  const StateRef staged = had_own_staged ? *states.staged : current;
  VESK_LOG_DEBUG(kStatusTarget, "Repository status, current signature {}, staged signature {}",
                 base::address32_to_hex_string(revision_state_address(*current)),
                 base::address32_to_hex_string(revision_state_address(*staged)));

  // A scan starts at the root, whose children wait for the root's block: the block is read now,
  // beside the layer mounts, rather than when the scan starts.
  base::JoinSet<void> early_loads;
  if (options.scan && !options.revision_only) early_loads.spawn(preload_root_block(staged, repository));
  auto reported = co_await status_from_states(context, anchor, current, staged, had_own_staged, wanted,
                                              std::move(layers), options);
  co_await early_loads.join_all();
  co_return reported;
}

}  // namespace vesk::revision
