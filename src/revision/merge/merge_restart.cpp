/*
 * Restarts chosen paths of a pending merge by filtering a diff down to those paths and applying
 * what is left to the staged state again. restart_pending_merge rebuilds the diff from the two
 * parents of the staged state and hands it to restart_merge, which can also be entered with a diff
 * made elsewhere. There a link check may refuse the run, then conflicting paths are reset, plain
 * changes realized and conflicts written. These steps share one staged state, one progress object
 * and one map of linked states, and storing comes last.
 */
#include "revision/merge/merge_restart.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_events.h"
#include "revision/merge/merge_link_sides.h"
#include "revision/merge/merge_paths.h"
#include "revision/merge/merge_states.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/realize/merge_conflict.h"
#include "revision/realize/merge_result.h"
#include "revision/realize/realize_changes.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/state/node_children.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/util/collect_branch_stream.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// Texts are compared whole, so a named directory does not bring in what lies below it: naming
// "src" selects a change at "src" but not one at "src/a.cpp".
bool selected(const std::vector<RepoPath>& paths, const RepoPath& path) {
  return std::any_of(paths.begin(), paths.end(), [&](const RepoPath& p) { return p.text() == path.text(); });
}

// A path that cannot be converted is reported and skipped, not treated as an error. When every
// path is skipped the list is empty and restart_merge has nothing to realize.
std::vector<RepoPath> selected_paths(const std::filesystem::path& root, const std::vector<std::string>& user_paths) {
  std::vector<RepoPath> paths;
  for (const std::string& user_path : user_paths) {
    std::optional<RepoPath> path = user_repo_path(root, user_path);
    if (path) {
      paths.push_back(std::move(*path));
      continue;
    }
    send_ignored_path_event(user_path);
    VESK_LOG_DEBUG(kBranchMergeTarget, "Ignoring invalid path: {}", user_path);
  }
  return paths;
}

asio::awaitable<MergeResult<StateRef>> load_restart_state(StateRepositoryRef states, base::Address address,
                                                  std::string_view context) {
  auto loading = co_await deserialize_state(address, *states);
  co_return forward<MergeError>(std::move(loading), context);
}

MergeKind restart_realization_kind(PendingMergeKind kind) {
  if (kind == PendingMergeKind::CherryPick) return MergeKind::CherryPick;
  if (kind == PendingMergeKind::Revert) return MergeKind::Revert;
  return MergeKind::Merge;
}

// What a restart selected, for the check of what it may reach inside linked repositories.
struct RestartSelection {
  // These refer to locals of restart_merge, which later moves the changes and conflicts away, so a
  // selection must not be used once realization has begun.
  const std::vector<RepoPath>& paths;  // the paths the user named
  const std::vector<NodeChange>& changes;
  const std::vector<NodeChangePair>& conflicts;
};

MergeResult<void> refuse_path(std::string_view path) {
  return std::unexpected(internal_error_from_string<MergeError>(
      fmt::format("Cannot restart the merge of {}: it lies in a linked repository", path)));
}

// The paths at which the staged state mounts linked repositories.
asio::awaitable<MergeResult<std::vector<RepoPath>>> link_paths(const RepositoryRef& repository,
                                                               const StateRef& staged) {
  const StateRepositoryRef states = repository_states(repository);
  auto listing = co_await load_link_list(staged, *states);
  VESK_CO_TRY(entries, forward<MergeError>(std::move(listing), "listing links"));
  std::vector<RepoPath> paths;
  for (const LinkEntry& entry : entries) {
    auto naming = co_await node_path_in_state(staged, *states, entry.local_node);
    VESK_CO_TRY(text, forward<MergeError>(std::move(naming), "resolving link node path"));
    // A link node whose path comes back empty is left out, as it gives no place to compare
    // against.
    if (!text.empty()) paths.push_back(repo_path_from_str(text));
  }
  co_return paths;
}

// Strictly below: the size test rules out the link itself and its parents. With a link at
// "ext/lib", the path "ext/lib/a.txt" counts, while "ext/lib" is no longer than the link and "ext"
// is shorter, so neither does.
bool below_any(const RepoPath& path, const std::vector<RepoPath>& links) {
  return std::any_of(links.begin(), links.end(), [&](const RepoPath& link) {
    return path.text().size() > link.text().size() && repo_paths_overlap(path, link);
  });
}

// One entry is enough to refuse the run, so the search stops at the first, changes before
// conflicts. A conflict is tested as a pair but named by its second side.
std::optional<std::string> first_linked_entry(const RepositoryContext& repository, const RestartSelection& selection) {
  for (const NodeChange& change : selection.changes) {
    if (change_in_other_repository(change, repository)) return std::string(change.path.text());
  }
  for (const NodeChangePair& conflict : selection.conflicts) {
    if (conflict_in_other_repository(conflict, repository)) return std::string(conflict.second.path.text());
  }
  return std::nullopt;
}

// A merge leaves the changes of its linked repositories to their own merges, which a restart does not
// redo, so a named path below a link, or a selected change or conflict there, is refused before
// anything is written. A revert or cherry-pick applies the changes there itself and, as when it
// started, refuses their conflicts.
asio::awaitable<MergeResult<void>> refuse_restart_in_links(const RepositoryRef& repository, const StateRef& staged,
                                                           PendingMergeKind kind, const RestartSelection& selection) {
  // A repository that is itself mounted as a link passes unchecked, so the rules below bind only
  // the host.
  if (repository->is_linked()) co_return MergeResult<void>{};
  if (kind != PendingMergeKind::Merge) {
    auto found = std::find_if(selection.conflicts.begin(), selection.conflicts.end(),
                              [&](const NodeChangePair& c) { return conflict_in_other_repository(c, *repository); });
    if (found == selection.conflicts.end()) co_return MergeResult<void>{};
    co_return std::unexpected(internal_error_from_string<MergeError>(
        fmt::format("Conflict inside a linked repository cannot be applied: {}", found->second.path.text())));
  }
  VESK_CO_TRY(links, co_await link_paths(repository, staged));
  // The named paths are tested apart from the selected entries because a path below a link may
  // match no change at all; without this loop the restart would then end as an empty success.
  for (const RepoPath& path : selection.paths) {
    if (below_any(path, links)) co_return refuse_path(path.text());
  }
  const std::optional<std::string> linked = first_linked_entry(*repository, selection);
  if (linked) co_return refuse_path(*linked);
  co_return MergeResult<void>{};
}

// What a realization step of the restart works on: a change inside a linked repository is staged in
// the state `links` shares for that repository.
struct RestartTarget {
  RepositoryRef repository;
  StateRef staged;
  RealizeProgressRef progress;
  LinkParentMapRef links;
};

// The target is taken by reference, so the awaitable has to be awaited while the caller's target
// is alive, as restart_merge does by awaiting it at once.
asio::awaitable<MergeResult<void>> realize_list(const RestartTarget& target, std::vector<NodeChange> changes,
                                                RealizeOptions options, std::string_view context) {
  auto shared = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
  auto realizing = co_await realize_changes(target.repository, target.repository->filesystem(), std::move(shared),
                                            target.staged, target.progress, options, target.links);
  co_return forward<MergeError>(std::move(realizing), context);
}

// The linked states the restart changed are stored on the revisions the links of `current` hold,
// and the staged links re-pointed at them, before the staged state itself is stored.
asio::awaitable<MergeResult<void>> store_restarted_links(const RestartTarget& target, const StateRepositoryRef& states,
                                                         const StateRef& current) {
  if (!target.links->any_link_parent_changed()) co_return MergeResult<void>{};
  const StageTarget stage{target.repository, states, target.staged};
  auto updating = co_await update_link_parents(stage, current, *target.links, "serializing linked staged state");
  co_return forward<MergeError>(std::move(updating), "updating merged links");
}

}  // namespace

// With paths "a" and "b", changes at "a" and "c" and a conflict at "b", the change at "c" is
// dropped; "b" is reset first, then the change at "a" is realized, and last the conflict at "b" is
// written.
asio::awaitable<MergeResult<void>> restart_merge(RepositoryRef repository, MergeRestartInput input) {
  VESK_CO_TRY(root, merge_working_root(*repository));
  const std::vector<RepoPath> paths = selected_paths(root, input.paths);
  std::vector<NodeChange> changes;
  for (NodeChange& change : input.changes) {
    if (selected(paths, change.path)) changes.push_back(std::move(change));
  }
  std::vector<NodeChangePair> conflicts;
  for (NodeChangePair& conflict : input.conflicts) {
    // The two sides of a conflict may carry different paths, so naming either one selects the
    // pair.
    if (selected(paths, conflict.first.path) || selected(paths, conflict.second.path)) {
      conflicts.push_back(std::move(conflict));
    }
  }
  VESK_LOG_INFO(kBranchMergeTarget, "Branch diff found {} changes and {} conflicts", changes.size(), conflicts.size());
  const RestartSelection selection{paths, changes, conflicts};
  // This must stay ahead of the early return below, which would otherwise hide a refusal behind a
  // success.
  VESK_CO_TRY_VOID(co_await refuse_restart_in_links(repository, input.staged, input.kind, selection));
  if (changes.empty() && conflicts.empty()) co_return MergeResult<void>{};
  const StateRepositoryRef states = repository_states(repository);
  // All three states are loaded before the first realization, so one that cannot be read stops the
  // run while the working tree is still as the user left it.
  VESK_CO_TRY(source, co_await load_restart_state(states, input.source, "deserializing diff source state"));
  VESK_CO_TRY(target, co_await load_restart_state(states, input.target, "deserializing diff target state"));
  VESK_CO_TRY(base, co_await load_restart_state(states, input.base, "deserializing diff base state"));
  const RestartTarget realized{repository, input.staged, new_realize_progress(), std::make_shared<LinkParentMap>()};
  if (!conflicts.empty()) {
    std::vector<NodeChange> resets;
    // The second side of each pair is applied alone first, putting the path back to that side
    // before the conflict is written. It is copied, not moved, since realize_merge_result needs
    // the whole pairs later.
    for (const NodeChangePair& conflict : conflicts) resets.push_back(conflict.second);
    const RealizeOptions reset_options{input.dry_run, false};
    VESK_CO_TRY_VOID(co_await realize_list(realized, std::move(resets), reset_options, "realizing reset changes"));
  }
  const RealizeOptions merge_options{input.dry_run, true};
  VESK_CO_TRY_VOID(
      co_await realize_list(realized, std::move(changes), merge_options, "realizing non-conflict changes"));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Realized non-conflict changes");
  auto shared = std::make_shared<const std::vector<NodeChangePair>>(std::move(conflicts));
  // The fields are filled by position, and base, source and staged are all states, so swapping two
  // of them would still compile.
  MergeConflictInputs inputs{repository,        repository->filesystem(), base,
                             source,            input.staged,             realized.progress,
                             restart_realization_kind(input.kind), input.dry_run, realized.links};
  auto conflicting = co_await realize_merge_result(std::move(shared), std::move(inputs));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(conflicting), "realizing conflict changes"));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Realized conflict changes");
  // A dry run has gone through the steps above with its flag set, so their errors still surface;
  // it stops here, before any state is stored.
  if (input.dry_run) co_return MergeResult<void>{};
  VESK_CO_TRY_VOID(co_await store_restarted_links(realized, states, target));
  VESK_CO_TRY_VOID(co_await store_staged_merge_state(repository, states, input.staged));
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<void>> restart_pending_merge(RepositoryRef repository, std::vector<std::string> paths,
                                                         bool dry_run) {
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(loaded, co_await load_staged_or_current(repository, *states));
  VESK_CO_TRY(staged, co_await expect_pending_merge(repository, loaded, PendingMergeKind::Merge));
  // The merge parent is the revision being merged in and the plain parent the one the merge
  // started on; they become the source and target of the diff.
  const base::Address merged = state_merge_parent(*staged);
  const base::Address parent = state_parent(*staged);
  VESK_CO_TRY(merged_state, co_await load_restart_state(states, merged, "deserializing merge parent state"));
  base::Id16 source_branch;
  const base::Address metadata_address = state_metadata_address(*merged_state);
  // The merged state is loaded only to learn its branch. A revision without metadata, or metadata
  // without a branch, leaves the default id and the restart goes on, whereas metadata that fails
  // to load ends it.
  if (!is_zero_address(metadata_address)) {
    auto metadata = co_await load_metadata_blob(states->objects(), metadata_address);
    VESK_CO_TRY(blob, forward<MergeError>(std::move(metadata), "loading merge revision metadata"));
    auto branch = metadata_blob_get_branch(blob);
    if (branch) source_branch = *branch;
  }
  auto anchor = co_await load_current_anchor(repository);
  // A missing anchor does not fail the restart; the diff then gets a default branch id for the
  // target.
  const base::Id16 target_branch = anchor ? anchor->branch : base::Id16{};
  const BranchRevision source{source_branch, merged};
  const BranchRevision target{target_branch, parent};
  auto diff = [repository, source, target](BranchDiffSender sender) {
    return diff_branches(repository, source, target, ThreeWayDiffOptions{}, false, std::move(sender));
  };
  auto collection = collect_branch_stream<error_set::BranchError>(std::move(diff));
  auto collecting = co_await std::move(collection);
  VESK_CO_TRY(collected, forward<MergeError>(std::move(collecting), "running diff3 for merge restart"));
  // Base, source and target share one type and are matched by position: collected.value is the
  // base, merged the source and parent the target. Swapping them would compile but load the wrong
  // states.
  MergeRestartInput input{staged, collected.value, merged, parent, std::move(collected.changes),
                          std::move(collected.pairs), std::move(paths), PendingMergeKind::Merge, dry_run};
  co_return co_await restart_merge(std::move(repository), std::move(input));
}

}  // namespace vesk::revision
