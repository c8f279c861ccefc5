#include "revision/merge/merge_application.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_dirty_tracking.h"
#include "revision/merge/merge_link_sides.h"
#include "revision/merge/merged_file_metadata.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/realize/check_changes.h"
#include "revision/realize/merge_conflict.h"
#include "revision/realize/merge_result.h"
#include "revision/realize/realize_changes.h"
#include "revision/realize/working_tree_checks.h"
#include "revision/realize/working_tree_obstacles.h"
#include "revision/stage/dirty_paths.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

struct MergeStates {
  StateRef source;
  StateRef target;
  StateRef base;
};

// Sorted by path. A merge leaves the changes and conflicts of linked repositories to the link merge.
// A revert or a cherry-pick has no link merge: it applies their changes itself, through the link
// map, and refuses their conflicts, which it cannot settle there, rather than drop them.
MergeResult<void> order_and_filter(const RepositoryContext& repository, MergeApplicationInput& input) {
  auto by_path = [](const NodeChange& a, const NodeChange& b) { return repo_path_less(a.path, b.path); };
  std::stable_sort(input.changes.begin(), input.changes.end(), by_path);
  std::stable_sort(input.conflicts.begin(), input.conflicts.end(),
                   [&](const NodeChangePair& a, const NodeChangePair& b) { return by_path(a.second, b.second); });
  if (repository.is_linked()) return {};
  const auto linked_conflict = [&](const NodeChangePair& c) { return conflict_in_other_repository(c, repository); };
  if (input.kind != PendingMergeKind::Merge) {
    auto found = std::find_if(input.conflicts.begin(), input.conflicts.end(), linked_conflict);
    if (found == input.conflicts.end()) return {};
    return std::unexpected(internal_error_from_string<MergeError>(
        fmt::format("Conflict inside a linked repository cannot be applied: {}", found->second.path.text())));
  }
  std::erase_if(input.changes, [&](const NodeChange& c) { return side_in_other_repository(c.to, repository); });
  std::erase_if(input.conflicts, linked_conflict);
  return {};
}

// An incoming file (or link) that meets this side's directory at its path has no place in the
// working tree or in the staged state, and a conflict held on the directory would be one that no
// status reports and no commit holds back: such a conflict is refused before anything is written.
MergeResult<void> refuse_incoming_entries_over_directories(const MergeApplicationInput& input) {
  auto over_directory = [](const NodeChangePair& c) {
    const NodeChangeState& incoming = c.first.to;
    return c.first.path == c.second.path && holds_directory(c.second.to) && is_chain_node(incoming.node) &&
           !holds_directory(incoming);
  };
  auto found = std::find_if(input.conflicts.begin(), input.conflicts.end(), over_directory);
  if (found == input.conflicts.end()) return {};
  return std::unexpected(internal_error_from_string<MergeError>(fmt::format(
      "Conflict between an incoming file and the directory at its path cannot be applied: {}",
      found->second.path.text())));
}

asio::awaitable<MergeResult<StateRef>> load_state(StateRepositoryRef states, base::Address address,
                                                  std::string_view context) {
  auto loading = co_await deserialize_state(address, *states);
  co_return forward<MergeError>(std::move(loading), context);
}

asio::awaitable<MergeResult<MergeStates>> load_merge_states(StateRepositoryRef states,
                                                            const MergeApplicationInput& input) {
  VESK_CO_TRY(source, co_await load_state(states, input.source, "deserializing diff source state"));
  VESK_CO_TRY(target, co_await load_state(states, input.target, "deserializing diff target state"));
  VESK_CO_TRY(base, co_await load_state(states, input.base, "deserializing diff base state"));
  co_return MergeStates{std::move(source), std::move(target), std::move(base)};
}

// Nothing is written before every change and conflict has passed the check. A merge or a revert
// refuses a change that would overwrite a local one and realizes all of its changes (what the check
// passes over for them already holds the incoming bytes, and is staged all the same). A cherry-pick
// keeps the local change instead and realizes only the changes the check kept: the picked side of a
// kept local change is neither written over it nor staged, where a later commit would record it and
// an abort would write the current revision's file over the local one. What stands below a directory
// a change deletes is compared with `current`, the target revision the working tree stands on.
asio::awaitable<MergeResult<void>> verify_working_tree(RepositoryRef repository, MergeApplicationInput& input,
                                                       StateRef current) {
  const auto checks = working_tree_checks(repository, repository->filesystem(), std::move(current));
  const bool keep_local = input.kind == PendingMergeKind::CherryPick;
  auto changes = std::make_shared<const std::vector<NodeChange>>(input.changes);
  auto checking = co_await check_changes_against_working_tree(std::move(changes), checks, keep_local);
  VESK_CO_TRY(kept, forward<MergeError>(std::move(checking), "verifying filesystem for change"));
  if (keep_local) input.changes = *kept;
  std::vector<NodeChange> conflict_sides;
  for (const NodeChangePair& conflict : input.conflicts) conflict_sides.push_back(conflict.second);
  auto sides = std::make_shared<const std::vector<NodeChange>>(std::move(conflict_sides));
  auto conflicting = co_await check_changes_against_working_tree(std::move(sides), checks, keep_local);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(conflicting), "verifying filesystem for conflict"));
  // A conflict is written at its path and its side copies beside it, after the changes: a file
  // standing where a directory above it goes would fail it only once the changes are written.
  std::vector<RepoPath> conflict_paths;
  for (const NodeChangePair& conflict : input.conflicts) {
    conflict_paths.push_back(conflict.first.path);
    conflict_paths.push_back(conflict.second.path);
  }
  auto above = co_await refuse_entries_above(conflict_paths, input.changes, *repository->filesystem());
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(above), "verifying filesystem for conflict"));
  VESK_LOG_DEBUG(kBranchMergeTarget, "File system verification complete");
  co_return MergeResult<void>{};
}

// Whether `change` ends at an entry of the target revision itself.
bool ends_in_target(const NodeChange& change, const MergeApplicationInput& input) {
  return change.to.state != nullptr && revision_state_address(*change.to.state) == input.target;
}

// A change that leaves a path as the target revision holds it brings nothing in: the three-way
// difference passes on what the target itself changed since the base, where the source left the
// path alone. The staged state, a fresh copy of the target, already holds it, and the working tree
// has passed the check, so realizing it would write nothing and only mark the path as staged by the
// merge, which a status would then list as modified. A carried change (`merged_mode`) takes another
// side's bytes or bit and is kept, and so is a deletion or a move, which stages the absence of a path.
void drop_changes_the_target_holds(MergeApplicationInput& input) {
  std::erase_if(input.changes, [&input](const NodeChange& change) {
    if (change.action != NodeChangeAction::Add && change.action != NodeChangeAction::Keep) return false;
    return !change.merged_mode && ends_in_target(change, input);
  });
}

// The deletion half of the target's own replacement of a directory by a file or a link, which the
// three-way difference passes on where the source changed something below the directory, writes
// nothing: the staged state, a copy of the target, lacks the directory already, and the addition
// half holds the path and is checked against the working tree. Checked as the deletion of a
// directory, the target's file standing there would count as a local change.
void drop_replaced_directories_the_target_holds(MergeApplicationInput& input) {
  std::erase_if(input.changes, [&input](const NodeChange& change) {
    if (change.action != NodeChangeAction::Delete || !holds_directory(change.from)) return false;
    return is_chain_node(change.to.node) && !holds_directory(change.to) && ends_in_target(change, input);
  });
}

// A carried path that a change of the merge writes holds the merged entry once the merge is
// realized: the check let the change pass only where the working tree had nothing there, held the
// current revision's entry or held the incoming bytes already. Marked dirty again after the merge,
// it would count as a local change that is no longer there, where a status without a scan would list
// a file the merge brought back in place of a local deletion as modified.
void drop_carried_paths_the_merge_writes(MergeApplicationInput& input) {
  if (!input.carry) return;
  std::vector<std::string_view> written;
  written.reserve(input.changes.size());
  for (const NodeChange& change : input.changes) {
    // A directory the merge adds may hold untracked entries of the working tree: those stay carried.
    if (!holds_directory(change.to)) written.push_back(change.path.text());
  }
  std::sort(written.begin(), written.end());
  std::erase_if(input.carry->paths, [&written](const std::string& path) {
    return std::binary_search(written.begin(), written.end(), std::string_view(path));
  });
}

MergeKind realization_kind(PendingMergeKind kind) {
  switch (kind) {
    case PendingMergeKind::Merge: return MergeKind::Merge;
    case PendingMergeKind::CherryPick: return MergeKind::CherryPick;
    case PendingMergeKind::Revert: return MergeKind::Revert;
    case PendingMergeKind::None: break;
  }
  return MergeKind::Invalid;
}

// Realizes the changes and the conflicts into the working tree and `staged`; what lies inside linked
// repositories is staged in the states `links` shares for them.
asio::awaitable<MergeResult<void>> realize_merge(RepositoryRef repository, const MergeApplicationInput& input,
                                                 const MergeStates& states, StateRef staged, RealizeProgressRef progress,
                                                 std::shared_ptr<const std::vector<NodeChangePair>> conflicts,
                                                 LinkParentMapRef links) {
  const bool stage_only = input.dry_run || repository->is_linked();
  auto changes = std::make_shared<const std::vector<NodeChange>>(input.changes);
  RealizeOptions options{stage_only, true};
  auto realizing = co_await realize_changes(repository, repository->filesystem(), std::move(changes), staged, progress,
                                            options, links);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(realizing), "realizing non-conflict changes"));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Realized non-conflict changes");
  MergeConflictInputs inputs{repository, repository->filesystem(), states.base, states.source, staged,
                             progress, realization_kind(input.kind), stage_only, std::move(links)};
  auto conflicting = co_await realize_merge_result(std::move(conflicts), std::move(inputs));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(conflicting), "realizing conflict changes"));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Realized conflict changes");
  co_return MergeResult<void>{};
}

// The linked states the realization changed are stored on the revisions the target state's links
// hold, and the staged links re-pointed at them.
asio::awaitable<MergeResult<void>> store_realized_links(const RepositoryRef& repository, const StateRepositoryRef& states,
                                                        const StateRef& staged, const MergeStates& merged,
                                                        LinkParentMap& links) {
  if (!links.any_link_parent_changed()) co_return MergeResult<void>{};
  const StageTarget target{repository, states, staged};
  auto updating = co_await update_link_parents(target, merged.target, links, "serializing linked staged state");
  co_return forward<MergeError>(std::move(updating), "updating merged links");
}

MergeResult<void> set_parents(State& staged, const MergeApplicationInput& input, const MergeStates& states) {
  const base::Address source = revision_state_address(*states.source);
  const base::Address target = revision_state_address(*states.target);
  const base::Address first = input.same_branch ? source : target;
  const base::Address second = input.same_branch ? target : source;
  if (input.kind == PendingMergeKind::None) {
    return std::unexpected(internal_error_from_text<MergeError>("Invalid merge type"));
  }
  set_state_parent(staged, first);
  set_state_merge_parent(staged, input.kind == PendingMergeKind::Merge ? second : base::Address{});
  return {};
}

// The carried revision metadata with the key of the kind, stored and named by the header.
asio::awaitable<MergeResult<void>> record_merge_metadata(StateRepositoryRef states, StateRef staged,
                                                         const MergeApplicationInput& input,
                                                         const MergeStates& merged) {
  const base::Address current = state_metadata_address(*staged);
  MetadataBlob blob = new_metadata_buffer();
  if (!is_zero_address(current)) {
    auto loading = co_await load_metadata_blob(states->objects(), current);
    VESK_CO_TRY(loaded, forward<MergeError>(std::move(loading), "deserializing metadata"));
    blob = std::move(loaded);
  }
  const base::Address source = revision_state_address(*merged.source);
  const base::Address target = revision_state_address(*merged.target);
  if (input.kind == PendingMergeKind::Merge) {
    VESK_CO_TRY_VOID(forward<MergeError>(metadata_blob_set_branch(blob, input.branch), "setting metadata branch"));
  }
  if (input.kind == PendingMergeKind::CherryPick) {
    auto set = metadata_blob_set_address(blob, "cherry-picked-from", input.same_branch ? target : source);
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(set), "setting cherry-picked-from metadata"));
  }
  if (input.kind == PendingMergeKind::Revert) {
    auto set = metadata_blob_set_address(blob, "reverted-from", revision_state_address(*merged.base));
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(set), "setting reverted-from metadata"));
  }
  auto storing = co_await store_metadata_blob(states->objects(), blob);
  VESK_CO_TRY(address, forward<MergeError>(std::move(storing), "serializing metadata"));
  set_state_metadata_address(*staged, address);
  if (input.kind == PendingMergeKind::CherryPick) mark_state_cherry_pick(*staged);
  if (input.kind == PendingMergeKind::Revert) mark_state_revert(*staged);
  co_return MergeResult<void>{};
}

// A merge left in conflict stays pending on a fresh copy of the target revision, which holds none
// of the marks a status recorded in the staged state it replaces. The paths the carry kept of them
// are marked again in it, each by its name, as the commit that concludes a merge marks them in its
// new revision; a status from the marks then still sees the untracked files and the local changes.
// The merge's parents are left as they are.
asio::awaitable<MergeResult<void>> mark_carried_paths(RepositoryRef repository, const MergeStates& merged,
                                                      StateRef staged) {
  std::vector<RepoPath> paths = co_await load_merge_dirty_tracking(repository);
  if (paths.empty()) co_return MergeResult<void>{};
  DirtyMarking marking{repository, merged.target, std::move(staged), std::make_shared<DirtyCounters>()};
  marking.walks_tracked_directories = false;
  auto marking_paths = mark_dirty_paths_in_state(std::move(marking), std::move(paths));
  auto marked = co_await std::move(marking_paths);
  co_return forward<MergeError>(std::move(marked), "marking carried dirty paths");
}

}  // namespace

asio::awaitable<MergeResult<AppliedMerge>> apply_merge_result(RepositoryRef repository, MergeApplicationInput input) {
  VESK_LOG_DEBUG(kBranchMergeTarget, "Branch diff found {} changes and {} conflicts", input.changes.size(),
                 input.conflicts.size());
  VESK_CO_TRY_VOID(order_and_filter(*repository, input));
  VESK_CO_TRY_VOID(refuse_incoming_entries_over_directories(input));
  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(merged, co_await load_merge_states(states, input));
  drop_replaced_directories_the_target_holds(input);
  // A linked repository reached through its host has no working tree of its own here: its merge
  // only stages, and the host writes the files below the link path afterwards.
  if (!repository->is_linked()) {
    VESK_CO_TRY_VOID(co_await verify_working_tree(repository, input, merged.target));
  }
  drop_changes_the_target_holds(input);
  if (!repository->is_linked()) drop_carried_paths_the_merge_writes(input);
  VESK_CO_TRY(staged, co_await load_state(states, input.target, "deserializing target state for staging"));
  RealizeProgressRef progress = new_realize_progress();
  auto conflicts = std::make_shared<const std::vector<NodeChangePair>>(std::move(input.conflicts));
  input.conflicts.clear();
  auto links = std::make_shared<LinkParentMap>();
  VESK_CO_TRY_VOID(co_await realize_merge(repository, input, merged, staged, progress, conflicts, links));
  // Recorded only once the realization went through: it still refuses an untracked entry that stands
  // in the way of a change before it writes, and a carry left behind by a refused merge would mark
  // its paths dirty again at the next commit with the same parents.
  if (!input.dry_run) {
    VESK_CO_TRY_VOID(co_await record_merge_dirty_tracking(repository, std::move(input.carry)));
  }
  VESK_CO_TRY_VOID(co_await store_realized_links(repository, states, staged, merged, *links));
  send_realize_progress(*progress);
  set_state_revision_number(*staged, 0);
  VESK_CO_TRY_VOID(set_parents(*staged, input, merged));
  auto metadata = co_await merge_file_metadata(repository, input.changes, merged.source, staged);
  VESK_CO_TRY_VOID(std::move(metadata));
  VESK_CO_TRY_VOID(co_await record_merge_metadata(states, staged, input, merged));
  if (!input.dry_run && !repository->is_linked() && state_has_conflicts(*staged)) {
    VESK_CO_TRY_VOID(co_await mark_carried_paths(repository, merged, staged));
  }
  auto storing = co_await store_revision_state(staged, states);
  VESK_CO_TRY(address, forward<MergeError>(std::move(storing), "serializing staged state"));
  if (!input.dry_run) {
    auto anchoring = co_await store_staged_anchor(repository, address);
    VESK_CO_TRY_VOID(forward<MergeError>(std::move(anchoring), "storing staged anchor"));
  }
  co_return AppliedMerge{std::move(conflicts), std::move(staged), std::move(progress), address, merged.base,
                         merged.source};
}

}  // namespace vesk::revision
