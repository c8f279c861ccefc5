#include "revision/layer/layer_file_sync.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/diff/state_diff_paths.h"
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

// The changes that bring the working-tree files below `path` back to `target`.
asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_from_working_tree(const RepositoryRef& layer,
                                                                                 const StateRef& current,
                                                                                 const StateRef& target,
                                                                                 const RepoPath& path,
                                                                                 uint16_t filter_selection) {
  VESK_LOG_INFO(kLayerFileSyncTarget, "Calculating deltas from filesystem -> {}", state_revision_number(*target));
  auto scanning = working_tree_changes_to_state(scope_of(path), layer, target, current, filter_selection);
  auto scanned = co_await std::move(scanning);
  co_return forward<RealizeError>(std::move(scanned), "Failed to calculate file system diff when synchronizing");
}

asio::awaitable<RealizeResult<std::vector<NodeChange>>> changes_between_states(const RepositoryRef& layer,
                                                                              const StateRef& current,
                                                                              const StateRef& target,
                                                                              const RepoPath& path,
                                                                              uint16_t filter_selection) {
  VESK_LOG_INFO(kLayerFileSyncTarget, "Calculating deltas {} -> {}", state_revision_number(*current),
                state_revision_number(*target));
  auto diffing = collect_state_diff(layer, current, layer, target, scope_of(path), filter_selection);
  auto diffed = co_await std::move(diffing);
  co_return forward<RealizeError>(std::move(diffed), "Failed to calculate state diff when synchronizing");
}

}  // namespace

RealizeResult<void> check_layer_files_syncable(const RepoPath& target_path, const RepoPath& source_path) {
  if (target_path == source_path) return {};
  return std::unexpected(error_set::internal_from_text<RealizeError>("Not implemented"));
}

asio::awaitable<RealizeResult<void>> sync_layer_files(RepositoryRef layer_repository, StateRef current,
                                                      StateRef target, RepoPath target_path, RepoPath source_path,
                                                      SyncOptions options) {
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
  NodeChangeList list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));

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
