#include "revision/merge/merge_abort.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "base/call_event.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_events.h"
#include "revision/merge/merge_paths.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/path/resolve.h"
#include "vesk/events.h"
#include "revision/realize/merge_conflict.h"
#include "revision/realize/realize_changes.h"
#include "revision/stage/dirty_paths.h"
#include "revision/state/state_load.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

struct AbortStates {
  StateRef staged;
  StateRef current;
};

asio::awaitable<MergeResult<AbortStates>> load_abort_states(RepositoryRef repository, StateRepository& states) {
  auto current = co_await load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<MergeError>(std::move(current), "loading current anchor"));
  auto staged_anchor = co_await load_staged_anchor(repository);
  const base::Address staged_address = staged_anchor && *staged_anchor ? **staged_anchor : anchor.address;
  auto staged = co_await deserialize_state(staged_address, states);
  VESK_CO_TRY(staged_state, forward<MergeError>(std::move(staged), "deserializing staged state"));
  co_return AbortStates{std::move(staged_state), nullptr};
}

// Whether the staged state holds the change's path only as a status recorded it (a dirty mark,
// no staged one): the working tree's own entry, which the merge did not write and the abort keeps.
bool only_seen_by_status(const NodeChange& change) {
  return is_chain_node(change.to.node) && (change.to.flags & node_flags::Staged) == 0;
}

// Whether the change lies below a directory that the staged state holds only as a status recorded
// it, unless the merge staged the change's own entry: a directory the user removed or replaced by a
// file while the merge was pending, or before it, shows its tracked files as deleted, and those are
// the working tree's own change as well.
bool below_status_only_directory(const NodeChange& change, const std::vector<RepoPath>& directories) {
  if (is_chain_node(change.to.node) && (change.to.flags & node_flags::Staged) != 0) return false;
  return std::any_of(directories.begin(), directories.end(), [&change](const RepoPath& directory) {
    return path_depth(change.path) > path_depth(directory) && repo_paths_overlap(change.path, directory);
  });
}

// The changes that lead from the staged state back to the current one, for what the merge wrote.
asio::awaitable<MergeResult<std::vector<NodeChange>>> abort_changes(RepositoryRef repository, const AbortStates& states) {
  auto diffing = co_await collect_state_diff(repository, states.current, repository, states.staged, std::nullopt, 0);
  VESK_CO_TRY(changes, forward<MergeError>(std::move(diffing), "running merge abort diff"));
  std::vector<RepoPath> status_only_directories;
  for (const NodeChange& change : changes) {
    if (only_seen_by_status(change) && (change.to.flags & (node_flags::File | node_flags::Link)) == 0) {
      status_only_directories.push_back(change.path);
    }
  }
  std::erase_if(changes, [&status_only_directories](const NodeChange& change) {
    return only_seen_by_status(change) || below_status_only_directory(change, status_only_directories);
  });
  std::reverse(changes.begin(), changes.end());
  invert_changes(changes);
  VESK_LOG_DEBUG(kBranchMergeTarget, "Merge abort found {} changes to revert", changes.size());
  co_return changes;
}

asio::awaitable<MergeResult<void>> remove_side_copies(const RepositoryContext& repository,
                                                      const std::vector<NodeChange>& changes) {
  if (changes.empty()) co_return MergeResult<void>{};
  VESK_CO_TRY(root, merge_working_root(repository));
  for (const NodeChange& change : changes) {
    if (change.path.is_root()) continue;
    const std::filesystem::path path = join_repo_path(root, change.path);
    for (std::string_view suffix : {kMineSuffix, kTheirsSuffix, kBaseSuffix}) {
      std::filesystem::path copy = path;
      copy += std::string(suffix);
      co_await remove_path_forced(std::move(copy));
    }
  }
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<void>> realize_abort(RepositoryRef repository, std::vector<NodeChange> changes,
                                                 bool dry_run) {
  RealizeOptions options;
  options.stage_only = dry_run;
  auto shared = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
  auto realizing = co_await realize_changes(repository, repository->filesystem(), std::move(shared), nullptr,
                                            new_realize_progress(), options);
  co_return forward<MergeError>(std::move(realizing), "realizing abort changes");
}

void send_abort_begin(uint32_t type, const StateRef& staged, const StateRef& current) {
  VeskMergeAbortBeginEventData data{};
  const base::Address staged_address = revision_state_address(*staged);
  const base::Address current_address = revision_state_address(*current);
  std::copy(staged_address.bytes.begin(), staged_address.bytes.end(), data.staged_state.bytes);
  std::copy(current_address.bytes.begin(), current_address.bytes.end(), data.current_state.bytes);
  base::send_call_event_data(type, data);
}

// The paths a status marked dirty in the pending state without the merge having staged them: the
// working tree's own changes (files that appeared, were edited or removed while the merge was
// pending), which the abort leaves as they are. The carry holds only what was dirty when the merge
// started. None when they cannot be read: the abort does not fail for them.
asio::awaitable<std::vector<RepoPath>> paths_seen_while_pending(const RepositoryRef& repository, StateRef staged) {
  std::vector<RepoPath> paths;
  const StateRepositoryRef states = repository_states(repository);
  auto collecting = co_await collect_repository_dirty_paths(std::move(staged), states, *repository, StagedDirtyPaths::Skip);
  if (!collecting) {
    VESK_LOG_WARN(kBranchMergeTarget, "Failed to read the paths a status marked while the merge was pending: {}",
                  error_set::traced_to_string(collecting.error()));
    co_return paths;
  }
  for (const std::string& text : *collecting) {
    auto path = repo_path_from_relative(text);
    if (path) paths.push_back(std::move(*path));
  }
  co_return paths;
}

// Re-marks the carried paths, and those `seen` while the merge was pending, dirty and clears the
// carry; nothing here fails the abort.
asio::awaitable<void> restore_carried_dirt(RepositoryRef repository, std::vector<RepoPath> seen) {
  std::vector<RepoPath> paths = co_await load_merge_dirty_tracking(repository);
  std::unordered_set<std::string> listed;
  for (const RepoPath& path : paths) listed.emplace(path.text());
  for (RepoPath& path : seen) {
    if (listed.emplace(path.text()).second) paths.push_back(std::move(path));
  }
  if (!paths.empty()) co_await dirty_paths(repository, std::move(paths), true);
  co_await clear_merge_dirty_tracking(repository);
}

}  // namespace

asio::awaitable<MergeResult<void>> abort_merge(RepositoryRef repository, PendingMergeKind expected, bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_abort_states(repository, *states));
  VESK_CO_TRY(staged, co_await expect_pending_merge(repository, loaded.staged, expected));
  auto anchor = co_await load_current_anchor(repository);
  const base::Address current_address = anchor ? anchor->address : base::Address{};
  auto current = co_await deserialize_state(current_address, *states);
  VESK_CO_TRY(current_state, forward<MergeError>(std::move(current), "deserializing current state"));
  const MergeKindEvents events = merge_kind_events(expected);
  if (events.abort_begin == 0) co_return std::unexpected(internal_error_from_text<MergeError>("No merge is in progress"));
  send_abort_begin(events.abort_begin, staged, current_state);
  const AbortStates both{staged, current_state};
  VESK_CO_TRY(changes, co_await abort_changes(repository, both));
  std::vector<RepoPath> seen;
  if (!dry_run) seen = co_await paths_seen_while_pending(repository, staged);
  // A dry run reports the changes the abort would make and keeps the merge, its side copies and
  // its carried dirty paths as they are.
  if (!dry_run) {
    VESK_CO_TRY_VOID(co_await remove_side_copies(*repository, changes));
  }
  VESK_CO_TRY_VOID(co_await realize_abort(repository, std::move(changes), dry_run));
  VeskMergeAbortEndEventData end{};
  base::send_call_event_data(events.abort_end, end);
  if (dry_run) co_return MergeResult<void>{};
  const base::Address cleared{};
  co_await store_staged_anchor(repository, cleared);
  co_await restore_carried_dirt(repository, std::move(seen));
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision
