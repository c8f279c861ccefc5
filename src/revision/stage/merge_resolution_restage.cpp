/*
 * Recomputes which nodes a pending merge touched and marks them in an in-memory staged state,
 * which is written once at the end. The multi-path entry loads one working state and its merge
 * parent, then hands both to a task per path. Each task runs a branch diff limited to its path,
 * looks every result up by path in the shared working state, sets the mark and adds to the shared
 * counters. While a task runs, a second one reports those counters. Because all tasks change the
 * same state, each is joined before the next is spawned, and storing comes after the last.
 */
#include "revision/stage/merge_resolution_restage.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/interval.h"
#include "base/runtime/scoped_task.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/stage/stage_log.h"
#include "revision/stage/stage_options_text.h"
#include "revision/stage/stage_paths.h"
#include "revision/state/current_states.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "revision/text/conflict_file.h"
#include "revision/util/join_failure.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kMarkFailed = "Failed to mark node as staged";

// Marks the staged node at `path` with `flags`; a path the staged state no longer holds has no node
// to mark and is passed over. True when a node was marked.
asio::awaitable<StageResult<bool>> mark_path(const StateRef& staged, StateRepository& states, const RepoPath& path,
                                             NodeFlags flags) {
  // The lookup goes by path because the node ids in a change come from the diffed revisions and
  // need not match those of the staged state. A failed lookup is treated like an absent node, so
  // neither stops the operation.
  auto found = co_await find_node_link(staged, states, path.text());
  if (!found || found->node == kNoNode) {
    VESK_LOG_DEBUG(kStageTarget, "Merge change not in staged state: {}", path.text());
    co_return false;
  }
  // A path can resolve into a linked repository. The node id then belongs to that repository's
  // state, and using it on this staged state would mark an unrelated node, so the path is left
  // unmarked and uncounted.
  if (found->repository_id != states.repository_id()) co_return false;
  auto marking = co_await set_node_staged_flags(staged, states, found->node, flags, false);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(marking), kMarkFailed));
  co_return true;
}

// Keep has no staging counterpart and leaves the switch, so a node whose content the merge kept
// but which still got a mark is counted as modified.
StageAction stage_action_of(NodeChangeAction action) {
  switch (action) {
    case NodeChangeAction::Add:
      return StageAction::Add;
    case NodeChangeAction::Delete:
      return StageAction::Delete;
    case NodeChangeAction::Move:
      return StageAction::Move;
    case NodeChangeAction::Copy:
      return StageAction::Copy;
    case NodeChangeAction::Keep:
      break;
  }
  return StageAction::Modify;
}

// Counts a marked node of `change` as a staged file or directory.
void count_marked(StageCounters& counters, const NodeChange& change) {
  // A deleted node has no `to` side, so its kind is read from `from`. For a deleted file,
  // `to.node` is kNoNode, `from.flags` carries the File bit, and the deletion is counted under
  // files.
  const NodeFlags flags = change.to.node != kNoNode ? change.to.flags : change.from.flags;
  if (flags & node_flags::File) {
    counters.add_file(stage_action_of(change.action));
  } else {
    counters.add_directory(stage_action_of(change.action));
  }
}

// Whether the side copy `copy` of a file exists as a regular file; a failed query counts as none.
asio::awaitable<bool> regular_file_exists(std::filesystem::path copy) {
  // The query owns its copy of the path and runs on the blocking pool, which keeps the file-system
  // call off the coroutine's thread. stat follows symbolic links, so a link to a regular file
  // counts and a directory of that name does not.
  auto query = [copy] {
    struct stat metadata {};
    return ::stat(copy.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode);
  };
  co_return co_await base::run_blocking(std::move(query));
}

StageResult<std::filesystem::path> restage_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (!root) {
    return std::unexpected(
        error_set::make_traced(StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  return std::move(*root);
}

void send_restaged_event(const base::Id16& repository, const base::Address& address) {
  VeskFileStageEndEventData data{};
  std::copy(repository.bytes.begin(), repository.bytes.end(), data.repository_id.bytes);
  std::copy(address.bytes.begin(), address.bytes.end(), data.staged_state.bytes);
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_LAST, data);
}

// Sends event 104 at every tick of the call's one interval while a path task is waited for; a tick
// that fell due between two paths is sent at the next wait.
asio::awaitable<void> report_progress(std::shared_ptr<base::Interval> interval,
                                      std::shared_ptr<const StageCounters> counters) {
  // The loop has no exit of its own and ends only when the owner stops the task. The shared
  // pointers are taken by value so that the interval and the counters live as long as this
  // coroutine's frame.
  for (;;) {
    co_await interval->tick();
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST + 1, stage_counters_snapshot(*counters));
  }
}

}  // namespace

asio::awaitable<bool> working_tree_shows_conflict(std::filesystem::path file) {
  // Without a file name the suffix would form a child name instead of a sibling: "dir/" would
  // become "dir/~mine". Such paths go straight to the marker scan.
  if (file.has_filename() && file.filename() != "..") {
    for (std::string_view suffix : {"~mine", "~theirs", "~base"}) {
      std::filesystem::path copy = file;
      // Appending with += adds no separator, so "src/a.txt" gives "src/a.txt~mine"; the / operator
      // would look for "src/a.txt/~mine".
      copy += std::string(suffix);
      const bool exists = co_await regular_file_exists(std::move(copy));
      if (exists) co_return true;
    }
  }
  auto scanned = co_await file_has_conflict_markers(std::move(file));
  // A scan that fails, for instance because the merge deleted the file, counts as no conflict.
  co_return scanned && *scanned;
}

asio::awaitable<StageResult<void>> stage_merge_path(RepositoryRef repository, StateRef staged, StateRef merge_parent,
                                                    RepoPath path, std::shared_ptr<StageCounters> counters) {
  VESK_LOG_DEBUG(kStageTarget, "Staging merge path: {}/{}", stage_root_text(*repository), path.text());
  const StateRepositoryRef states = repository_states(repository);
  const base::Id16 source_branch = co_await state_metadata_branch(merge_parent, *states);
  const base::Id16 target_branch = co_await state_metadata_branch(staged, *states);
  const BranchRevision source{source_branch, revision_state_address(*merge_parent)};
  // The target is the staged state's parent revision, not the staged state itself, so the diff
  // does not depend on what is already staged.
  const BranchRevision target{target_branch, state_parent(*staged)};
  // The repository, both revisions and the path are captured by value, so the diff does not refer
  // back to this coroutine's locals.
  auto diff = [repository, source, target, path](BranchDiffSender sender) {
    return diff_branches(repository, source, target, ThreeWayDiffOptions{path}, false, std::move(sender));
  };
  auto collection = collect_branch_stream<error_set::BranchError>(std::move(diff));
  auto collecting = co_await std::move(collection);
  VESK_CO_TRY(collected, forward<StageError>(std::move(collecting), "Failed to calculate branch revision diff"));
  VESK_LOG_DEBUG(kStageTarget, "Branch diff found {} changes and {} conflicts", collected.changes.size(),
                 collected.pairs.size());
  for (const NodeChange& change : collected.changes) {
    VESK_LOG_DEBUG(kStageTarget, "Merge change: {} (node {})", change.path.text(), change.to.node);
    VESK_CO_TRY(root, restage_root(*repository));
    // A change the diff merged cleanly can still be conflicted on disk, so the working tree
    // decides between the two marks.
    NodeFlags flags = node_flags::StagedMerge;
    const bool conflicted = co_await working_tree_shows_conflict(join_to_fs_path(change.path, root));
    if (conflicted) {
      VESK_LOG_DEBUG(kStageTarget, "Merge change filesystem state is conflicted: {}", change.path.text());
      flags = node_flags::StagedMergeConflict;
    }
    VESK_CO_TRY(marked, co_await mark_path(staged, *states, change.path, flags));
    if (marked) count_marked(*counters, change);
  }
  // Pairs are changes the diff itself reports as conflicting. They get the conflict mark without a
  // look at the working tree, even if the file there no longer shows one.
  for (const NodeChangePair& pair : collected.pairs) {
    VESK_LOG_DEBUG(kStageTarget, "Merge conflict: {} (node {})", pair.second.path.text(), pair.second.to.node);
    VESK_CO_TRY(marked, co_await mark_path(staged, *states, pair.second.path, node_flags::StagedMergeConflict));
    if (marked) count_marked(*counters, pair.second);
  }
  co_return StageResult<void>{};
}

asio::awaitable<StageResult<void>> stage_merge_paths(RepositoryRef repository, std::vector<std::string> paths) {
  const StateRepositoryRef states = repository_states(repository);
  RepositoryAnchors anchors(repository);
  auto loading = load_current_and_staged_states(anchors, *states);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(error_set::convert_into<StageError>(std::move(loaded.error())));
  StateRef working = loaded->staged ? *loaded->staged : loaded->current;
  // A pending merge is a merge state that has no revision number yet. With nothing staged the
  // current state is tested instead, and one that already carries a number is refused here.
  if (!state_is_merge(*working) || state_revision_number(*working) != 0) {
    co_return std::unexpected(stage_internal_error_from_text("Not in a pending merge"));
  }
  auto parenting = co_await deserialize_state(state_merge_parent(*working), *states);
  VESK_CO_TRY(merge_parent, forward<StageError>(std::move(parenting), "Failed to deserialize revision state"));
  // The count is that of the paths given, including those skipped below: three inputs with one
  // unresolvable still announce three.
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST, VeskFileStageBeginEventData{paths.size()});
  const auto interval = std::make_shared<base::Interval>(kStageProgressPeriod);
  const auto progress = std::make_shared<StageCounters>();
  for (const std::string& input : paths) {
    std::optional<RepoPath> path = resolve_stage_input_path(*repository, input);
    if (!path) continue;
    VESK_LOG_DEBUG(kFileStageTarget, "Stage merge options: {}", stage_options_debug_text(StageOptions{.scan = true}));
    auto task = base::spawn(stage_merge_path(repository, working, merge_parent, std::move(*path), progress));
    base::ScopedTask reporter(report_progress(interval, progress));
    auto joined = co_await task.join();
    // The reporter is stopped before the result is examined, so on success and failure alike no
    // progress event follows the end of its path.
    co_await reporter.stop();
    if (!joined) {
      co_return std::unexpected(
          internal_error_from_join_failure<StageError>(join_failure_of(joined.error()), "Failed to join task"));
    }
    // The join result is nested: the outer level tells whether the task itself finished, the inner
    // one whether staging succeeded. Returning here drops the marks earlier paths made, since they
    // exist only in memory.
    if (!*joined) co_return std::unexpected(std::move(joined->error()));
  }
  // The state is stored first because the anchor needs its address; the event follows only when
  // both succeeded. This also runs when every path was skipped.
  auto storing = co_await store_revision_state(working, states);
  VESK_CO_TRY(address, forward<StageError>(std::move(storing), "Failed to serialize staged revision state"));
  auto anchoring = co_await store_staged_anchor(repository, address);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(anchoring), "Failed to serialize staged anchor"));
  send_restaged_event(repository->repository_id(), address);
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
