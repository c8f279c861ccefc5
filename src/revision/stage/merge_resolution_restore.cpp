// Restoring a directory of the chosen revision during a merge resolution: the working tree below
// the directory is compared with the revision's directory, the differences are undone on disk, and
// every changed path is staged with the resolution's options.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/log/log.h"
#include "revision/change/node_change.h"
#include "revision/realize/realize_changes.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/stage/merge_resolution.h"
#include "revision/stage/stage_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kMergeResolutionRestoreStageTarget = "vesk_revision::stage";
constexpr uint16_t kBothFilters = 0x3;

// The flags a node keeps once the staging of a restored path is taken off it: a dirty node keeps
// its dirty marks, a clean one only its kind bits; both keep the discarded mark.
NodeFlags unstaged_restore_flags(NodeFlags flags) {
  return NodeFlags(flags & ((flags & node_flags::Dirty) ? 0x83EF : 0x8007));
}

asio::awaitable<StageResult<void>> clear_staging_at(const StageTarget& target, const RepoPath& path) {
  // The change's node ids belong to the chosen revision; the staged node is found by its path.
  auto found = co_await find_node_link(target.state, *target.repository, path.text());
  if (!found || !is_chain_node(found->node)) co_return StageResult<void>{};
  if (found->repository_id != target.repository->repository_id()) co_return StageResult<void>{};
  const NodeId node = found->node;
  auto loaded = co_await get_node_block(target.state, *target.repository, node_block_of(node));
  VESK_CO_TRY(block, forward<StageError>(std::move(loaded), "Failed deserializing state node block"));
  change_node_block(*target.state, block, node_block_of(node), [node](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.flags = unstaged_restore_flags(record.flags);
    data.set_node(node_slot_of(node), record);
  });
  co_return StageResult<void>{};
}

}  // namespace

asio::awaitable<StageResult<void>> stage_filesystem_changes(StageTarget target, StateRef target_state,
                                                            StageRunRef run, NodeId node, StageOptions options,
                                                            RepoPath path) {
  auto reading = co_await read_node_in_state(target_state, *target.repository, node);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(reading), "Failed deserializing state node block"));
  auto scanning = scan_filesystem_deltas(path, target.context, target_state, target.context, target_state, nullptr,
                                         kBothFilters, 0);
  auto scanned = co_await std::move(scanning);
  VESK_CO_TRY(result, forward<StageError>(std::move(scanned),
                                          "Failed to calculate diff between file system and target state"));
  std::vector<NodeChange> changes = std::move(result.changes);
  invert_changes(changes);
  VESK_LOG_DEBUG(kMergeResolutionRestoreStageTarget, "Stage {} to parent revision, found {} changes", path.text(), changes.size());
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    VESK_CO_TRY_VOID(co_await clear_staging_at(target, it->path));
  }
  std::vector<RepoPath> changed;
  for (const NodeChange& change : changes) changed.push_back(change.path);
  if (!changes.empty()) {
    auto list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
    auto realizing = realize_changes(target.context, target.context->filesystem(), std::move(list), nullptr,
                                     new_realize_progress(), RealizeOptions{false, false});
    auto realized = co_await std::move(realizing);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(realized), "Unable to restore path to selected state"));
  }
  // One path after the other, parents first: staging a path stages the directories on its way, and
  // a path now gone from disk is staged as deleted.
  std::sort(changed.begin(), changed.end(), repo_path_less);
  for (const RepoPath& changed_path : changed) {
    auto root = working_tree_path(*target.context);
    if (!root) {
      co_return std::unexpected(error_set::make_traced(
          StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
    }
    auto staging = stage_path(*root, empty_repo_path(), changed_path, target, options, kRootNode, run);
    VESK_CO_TRY_VOID(co_await std::move(staging));
  }
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
