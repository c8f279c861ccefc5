#include "revision/layer/layer_file_sync.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/diff_sink.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/filter/filter.h"
#include "revision/state/state.h"
#include "revision/sync/filesystem_root.h"
#include "revision/sync/state_delta.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kLayerFileSyncTarget = "vesk_revision::layer";

std::optional<RepoPath> scope_of(const RepoPath& path) {
  if (path.is_root()) return std::nullopt;
  return path;
}

// The changes that bring the working-tree files below `path` back to `target`. Like the host's own
// reset, the scan passes over what the host ignores.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_from_working_tree(const RepositoryRef& layer,
                                                                                 const StateRef& current,
                                                                                 const StateRef& target,
                                                                                 const RepoPath& path,
                                                                                 uint16_t filter_selection) {
  VESK_LOG_INFO(kLayerFileSyncTarget, "Calculating deltas from filesystem -> {}", state_revision_number(*target));
  const auto selection = static_cast<uint16_t>(filter_selection | kIgnoreFilterBit);
  auto scanning = working_tree_changes_to_state(scope_of(path), layer, target, current, selection);
  auto scanned = co_await std::move(scanning);
  co_return forward<RealizeError>(std::move(scanned), "Failed to calculate file system diff when synchronizing");
}

// The changes between the two states, not yet paired into moves: a deletion or an addition that
// the host's paths take out must not take its partner with it.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_between_states(const RepositoryRef& layer,
                                                                              const StateRef& current,
                                                                              const StateRef& target,
                                                                              const RepoPath& path,
                                                                              uint16_t filter_selection) {
  VESK_LOG_INFO(kLayerFileSyncTarget, "Calculating deltas {} -> {}", state_revision_number(*current),
                state_revision_number(*target));
  DiffSink sink = DiffSink::collecting();
  auto diffing = diff_states_at_paths(scope_of(path), layer, current, layer, target, sink, filter_selection);
  auto diffed = co_await std::move(diffing);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(diffed), "Failed to calculate state diff when synchronizing"));
  co_return sink.take_changes();
}

// What a layer pass may change: the paths of the layer's current and target revisions, less those
// of the host.
struct LayerPassScope {
  RepositoryRef layer;
  StateRef current;
  HostPaths host;
  bool from_working_tree = false;
};

// A deletion found in the working tree is the layer's only where its current revision names the
// path: anything else there is the host's, or nobody's.
asio::awaitable<RealizeResult<bool>> is_layer_path(const NodeChange& change, const LayerPassScope& scope) {
  if (!scope.from_working_tree || change.action != NodeChangeAction::Delete) co_return true;
  const StateRepositoryRef states = repository_states(scope.layer);
  auto naming = co_await state_names_path(scope.current, *states, change.path);
  co_return forward<RealizeError>(std::move(naming), "Failed to calculate file system diff when synchronizing");
}

asio::awaitable<RealizeResult<bool>> held_by_host(const NodeChange& change, const HostPaths& host) {
  auto holding = co_await host.holds(change.path);
  VESK_CO_TRY(held, forward<RealizeError>(std::move(holding), "Failed to read the host repository's paths"));
  if (held || !change.from_path) co_return held;
  auto holding_source = co_await host.holds(*change.from_path);
  co_return forward<RealizeError>(std::move(holding_source), "Failed to read the host repository's paths");
}

asio::awaitable<RealizeResult<std::vector<NodeChange>>> layer_owned_changes(std::vector<NodeChange> changes,
                                                                           const LayerPassScope& scope) {
  std::vector<NodeChange> owned;
  owned.reserve(changes.size());
  for (NodeChange& change : changes) {
    auto checking = co_await is_layer_path(change, scope);
    VESK_CO_TRY(ours, std::move(checking));
    if (!ours) continue;
    auto asking = co_await held_by_host(change, scope.host);
    VESK_CO_TRY(host_path, std::move(asking));
    if (host_path) {
      warn_path_left_to_host(change.path.text());
      continue;
    }
    owned.push_back(std::move(change));
  }
  co_return owned;
}

}  // namespace

RealizeResult<void> check_layer_files_syncable(const RepoPath& target_path, const RepoPath& source_path) {
  if (target_path == source_path) return {};
  return std::unexpected(error_set::internal_from_text<RealizeError>("Not implemented"));
}

asio::awaitable<RealizeResult<void>> sync_layer_files(RepositoryRef layer_repository, StateRef current,
                                                      StateRef target, RepoPath target_path, RepoPath source_path,
                                                      SyncOptions options, HostPaths host) {
  // Checked before anything is read, in both modes: a diff of a source path that the layer does
  // not show at its own place could fail for reasons that do not matter here.
  VESK_CO_TRY_VOID(check_layer_files_syncable(target_path, source_path));
  RealizeResult<std::vector<NodeChange>> computed;
  if (options.reset) {
    computed = co_await changes_from_working_tree(layer_repository, current, target, target_path,
                                                  options.filter_selection);
  } else {
    computed = co_await changes_between_states(layer_repository, current, target, source_path,
                                               options.filter_selection);
  }
  VESK_CO_TRY(changes, std::move(computed));
  const LayerPassScope scope{layer_repository, current, std::move(host), options.reset};
  auto narrowing = co_await layer_owned_changes(std::move(changes), scope);
  VESK_CO_TRY(owned, std::move(narrowing));
  if (!options.reset) match_moved_changes(owned);
  sort_changes_by_path(owned);
  NodeChangeList list = std::make_shared<const std::vector<NodeChange>>(std::move(owned));

  VESK_CO_TRY(root, forward<RealizeError>(filesystem_root(*layer_repository), "Failed to start filesystem operation"));
  // With reset the changes start from the working-tree files themselves: checking them for local
  // modifications would refuse exactly the files a reset is asked to bring back.
  if (!list->empty() && !options.force && !options.reset) {
    VESK_LOG_INFO(kLayerFileSyncTarget, "Verifying {} layer changes with local file system", list->size());
    auto checking = changes_safe_for_working_tree(layer_repository, root, std::move(list), options.forward_changes);
    auto checked = co_await std::move(checking);
    VESK_CO_TRY(kept, forward<RealizeError>(std::move(checked), "Failed to verify file system during layer sync"));
    list = std::move(kept);
  }
  auto writing = write_changes_to_working_tree(std::move(layer_repository), std::move(root), std::move(list),
                                               options.dry_run);
  auto written = co_await std::move(writing);
  co_return forward<RealizeError>(std::move(written), "Failed to sync layer files");
}

}  // namespace vesk::revision
