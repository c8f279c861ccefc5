/*
 * Puts files of a pending merge that were marked resolved back among the conflicted ones, by
 * editing node flags in the staged state held in memory. The entry point loads that state, checks
 * that the expected kind of merge is pending and has conflicts, then hands over the paths one at a
 * time; each is looked up, filtered by its flags and, if it fits, re-marked. The steps share one
 * staged state, which is stored once after the last path. Paths that do not fit are reported and
 * skipped, while real failures end the call.
 */
#include "revision/merge/conflict_unresolve.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_events.h"
#include "revision/merge/merge_paths.h"
#include "revision/merge/merge_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// What the steps of one call share. `staged` is changed in place, so the marks set for one path
// are already in the state in which the next path is looked up.
struct UnresolveRun {
  RepositoryRef repository;
  StateRef staged;
  StateRepositoryRef states;
  PendingMergeKind kind;
};

void ignore_path(std::string_view user_path, std::string_view why) {
  send_ignored_path_event(user_path);
  VESK_LOG_DEBUG(kBranchMergeTarget, "{}{}", why, user_path);
}

// Takes the resolved mark from the node and restages it.
asio::awaitable<MergeResult<void>> mark_conflicted(const UnresolveRun& run, const RepoPath& path, NodeId node,
                                                   const NodeBlockRef& block, NodeFlags flags) {
  // Clears this one bit and keeps the rest: flags of 0x3005 would become 0x2005.
  const NodeFlags conflicted = NodeFlags(flags & ~uint16_t(0x1000));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Conflicted {}, node flags {}", path.text(), conflicted);
  // The record is copied out, given the new flags and written back whole, so its other fields stay
  // as they were. The staging call below receives the same flag value.
  change_node_block(*run.staged, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.flags = conflicted;
    data.set_node(node_slot_of(node), record);
  });
  auto marking = co_await set_node_staged_flags(run.staged, *run.states, node, conflicted, false);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(marking), "marking node"));
  const uint32_t event = merge_kind_events(run.kind).unresolved;
  if (event == 0) co_return std::unexpected(internal_error_from_text<MergeError>("No merge is in progress"));
  send_merge_path_event(event, path.text());
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<void>> unresolve_user_path(const UnresolveRun& run, const std::filesystem::path& root,
                                                       const std::string& user_path) {
  std::optional<RepoPath> path = user_repo_path(root, user_path);
  if (!path) {
    ignore_path(user_path, "Ignoring invalid path: ");
    co_return MergeResult<void>{};
  }
  auto found = co_await find_node_link(run.staged, *run.states, path->text());
  // A failed lookup is treated like a missing node: the path is reported as ignored and the paths
  // after it still get their turn.
  if (!found || !is_chain_node(found->node)) {
    ignore_path(user_path, "Ignoring invalid path, does not exist in staged state: ");
    co_return MergeResult<void>{};
  }
  // Ends the whole call instead of skipping the path. It must come before the block is read, since
  // the block is taken from this repository's staged state and the node belongs to another one.
  if (found->repository_id != run.repository->repository_id()) {
    co_return std::unexpected(internal_error_from_text<MergeError>(
        "Conflict resolution inside linked repositories is not yet supported"));
  }
  auto loading = co_await get_node_block(run.staged, *run.states, node_block_of(found->node));
  VESK_CO_TRY(block, forward<MergeError>(std::move(loading), "deserializing block"));
  const NodeFlags flags = block->read_node(node_slot_of(found->node)).flags;
  if (!has_all(flags, node_flags::StagedMerge)) {
    ignore_path(user_path, "Ignoring invalid path, node is not a staged merge: ");
    co_return MergeResult<void>{};
  }
  // Reached only by nodes that the merge staged; the two flag tests differ in the reason they log,
  // not in the outcome.
  if (!has_all(flags, node_flags::StagedMergeConflict)) {
    ignore_path(user_path, "Ignoring invalid path, node is not a staged merge conflict: ");
    co_return MergeResult<void>{};
  }
  co_return co_await mark_conflicted(run, *path, found->node, block, flags);
}

}  // namespace

asio::awaitable<MergeResult<void>> unresolve_merge_conflicts(RepositoryRef repository,
                                                             std::vector<std::string> paths,
                                                             PendingMergeKind expected) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_staged_or_current(repository, *states));
  VESK_CO_TRY(staged, co_await expect_pending_merge(repository, std::move(loaded), expected));
  if (!state_has_conflicts(*staged)) {
    co_return std::unexpected(internal_error_from_text<MergeError>("No conflict to unresolve"));
  }
  const UnresolveRun run{repository, staged, states, expected};
  if (!paths.empty()) {
    // The working root serves only to interpret caller paths, so a call without paths does not
    // depend on it.
    VESK_CO_TRY(root, merge_working_root(*repository));
    for (const std::string& user_path : paths) {
      VESK_CO_TRY_VOID(co_await unresolve_user_path(run, root, user_path));
    }
  }
  // Runs even when every path was ignored. A path that fails returns before this point, so marks
  // made for earlier paths are then not stored here.
  VESK_CO_TRY(address, co_await store_staged_merge_state(repository, states, staged));
  const uint32_t event = merge_kind_events(expected).unresolve_end;
  if (event == 0) co_return std::unexpected(internal_error_from_text<MergeError>("No merge is in progress"));
  send_merge_staged_event(event, repository->repository_id(), address);
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
