/*
 * Runs one realization pass in phases: checks that write nothing, deletions, obstacle removal,
 * staging of parent directories, then a producer and a consumer task joined by a channel. The
 * order matters because each phase frees or prepares paths for the next: a deleted file `a` must
 * be gone before `a/b.txt` can be created. The phases share one RealizeStaging, whose null staged
 * state turns staging off, and one progress object that is handed to the reporter task as well. An
 * error ends the pass, and nothing here rolls back what earlier phases did to the tree.
 */
#include "revision/realize/realize_changes.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/retry_delay.h"
#include "error_set/error_log.h"
#include "error_set/messages/context.h"
#include "revision/content/call_switches.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/path_walk.h"
#include "revision/path/repository_directory.h"
#include "revision/scan/mtime_records.h"
#include "revision/clone/clone_pass.h"
#include "revision/realize/realize_staging.h"
#include "revision/realize/staged_move_relink.h"
#include "revision/realize/working_tree_obstacles.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr std::string_view kRealizeChangesTarget = "vesk_revision::fs::realize";
constexpr std::string_view kInternalFilesystemOperation = "Failed during internal filesystem operation";
// Bounds the items queued between the two tasks: the producer may run up to 200000 changes ahead,
// then waits in its send until the consumer takes one.
constexpr size_t kChannelCapacity = 200000;

// Each removal takes a fresh policy, because the attempts are counted in the object itself: a
// limit of 10, with delays starting at 2 ms and capped at 500 ms.
base::RetryDelay removal_retry() {
  return base::RetryDelay{.delay_ms = 2, .max_delay_ms = 500, .attempts = 0, .max_attempts = 10, .factor = 0.1f};
}

enum class DeletedKind { Link, File, Directory };

// Settles how the path has to be removed from the first evidence that applies: the link flag of
// the old side, then the disk for a node that is_chain_node rejects, else the File flag of the
// node's record in the old state. It has to run before the removal, since the disk branch looks at
// the entry itself.
asio::awaitable<RealizeResult<DeletedKind>> deleted_kind(const FilesystemProvider& root, const NodeChange& change) {
  if ((change.from.flags & node_flags::Link) != 0) co_return DeletedKind::Link;
  if (!is_chain_node(change.from.node)) {
    auto status = co_await file_status(root, change.path);
    VESK_CO_TRY(found, forward(std::move(status), kInternalFilesystemOperation));
    // Whatever is not a file counts as a directory here, so a failed removal of it is tolerated
    // later instead of retried.
    co_return found.is_file ? DeletedKind::File : DeletedKind::Directory;
  }
  // Only this last branch reads the old state, so a change without one can still be deleted when
  // the link flag or the disk decides.
  if (change.from.state == nullptr) {
    co_return std::unexpected(error_set::internal_from_text<RealizeError>(msg::kFailedDeserializingStateNodeBlock));
  }
  StateRepositoryRef states = repository_states(change.from.repository);
  auto loaded = co_await get_node_block(change.from.state, *states, node_block_of(change.from.node));
  VESK_CO_TRY(block, forward<RealizeError>(std::move(loaded), msg::kFailedDeserializingStateNodeBlock));
  const Node record = block->read_node(node_slot_of(change.from.node));
  co_return (record.flags & node_flags::File) != 0 ? DeletedKind::File : DeletedKind::Directory;
}

// Removes one deleted path, retrying a file or a link; false when a plain directory could not be
// removed (it still holds entries the list does not name), which is no error.
asio::awaitable<RealizeResult<bool>> remove_deleted(const FilesystemProvider& root, const RepoPath& path,
                                                    DeletedKind kind) {
  base::RetryDelay retry = removal_retry();
  const std::filesystem::path absolute = provider_absolute_path(root, path);
  for (;;) {
    RealizeResult<void> removed;
    if (kind == DeletedKind::Link) {
      // A link stands on disk as a directory with the linked repository's files in it, so the
      // whole tree goes; a plain directory takes the other branch, which leaves it in place while
      // it still holds entries.
      removed = co_await remove_tree(root, path);
    } else {
      removed = co_await remove_path(root, path);
    }
    if (removed) co_return true;
    // Given up at the first failure, whatever its cause: waiting would not make entries outside
    // the list disappear.
    if (kind == DeletedKind::Directory) co_return false;
    // The log line alone is specific to links; a file that could not be removed goes through the
    // same wait below without it.
    if (kind == DeletedKind::Link && retry.attempts < retry.max_attempts) {
      VESK_LOG_DEBUG(kRealizeChangesTarget, "Unable to unlink linked repository files at {}: {} (attempt {} of {})",
                     absolute.native(), error_set::traced_to_string(removed.error()), retry.attempts + 1,
                     retry.max_attempts);
    }
    // False means the policy allows no further attempt, and only then does the failure become an
    // error that stops the pass.
    const bool again = co_await base::retry_delay_wait(retry);
    if (!again) {
      co_return std::unexpected(error_set::log_error(error_set::internal_from_owned_text<RealizeError>(
          fmt::format("Failed to remove file or directory from local file system {}", absolute.native()))));
    }
  }
}

// Removes, counts, announces and stages one path in that order, so a removal that ends in an error
// is neither counted as done nor staged as deleted.
asio::awaitable<RealizeResult<void>> realize_deletion(const NodeChange& change, const RealizeStaging& staging,
                                                      RealizeProgress& progress, RealizeOptions options) {
  if (change.from.repository == nullptr) {
    co_return std::unexpected(error_set::internal_from_text<RealizeError>("Deleted change without a repository"));
  }
  // The root comes from the change's own old side and not from the pass's provider, because a
  // change inside a linked repository names that repository there.
  auto root = working_tree_path(*change.from.repository);
  if (!root) co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(root).error()));
  const FilesystemProvider provider(*root);
  VESK_CO_TRY(kind, co_await deleted_kind(provider, change));
  bool announced = true;
  if (!options.stage_only) {
    VESK_CO_TRY(removed, co_await remove_deleted(provider, change.path, kind));
    // A directory left on disk is not announced, yet it is still counted below and staged as
    // deleted.
    announced = removed;
    co_await forget_file_mtime(change.from.repository, change.path);
  }
  progress.deletes_done.fetch_add(1, std::memory_order_relaxed);
  if (announced) send_realize_entry_event(change.path, 0, NodeChangeAction::Delete, kind == DeletedKind::File);
  if (staging.staged == nullptr) co_return RealizeResult<void>{};
  const NodeFlags flags = options.stage_as_merge ? node_flags::StagedMerge : node_flags::NoFlags;
  co_return co_await stage_realized_deletion(staging.repository, staging.staged, change.path, flags, staging.links);
}

asio::awaitable<RealizeResult<void>> realize_deletions(const NodeChangeList& changes, const RealizeStaging& staging,
                                                       RealizeProgress& progress, RealizeOptions options) {
  std::vector<NodeChange> deletions;
  for (const NodeChange& change : *changes) {
    if (change.action == NodeChangeAction::Delete) deletions.push_back(change);
  }
  progress.deletes_total.store(deletions.size(), std::memory_order_relaxed);
  sort_changes_by_path(deletions);
  // Walking the sorted list backwards takes children before parents: of `a`, `a/b` and `a/b/c.txt`
  // the file goes first, then `a/b`, then `a`. Forwards, both directories would still be occupied
  // when their turn came, the failures would be tolerated, and they would stay behind empty.
  for (auto it = deletions.rbegin(); it != deletions.rend(); ++it) {
    VESK_CO_TRY_VOID(co_await realize_deletion(*it, staging, progress, options));
  }
  VESK_LOG_DEBUG(kRealizeChangesTarget, "Deleted paths realized");
  co_return RealizeResult<void>{};
}

// A move or a copy puts an entry at a new path just as an add does, so the directories above it
// may not be staged yet.
bool adds_path(NodeChangeAction action) {
  return action == NodeChangeAction::Add || action == NodeChangeAction::Move || action == NodeChangeAction::Copy;
}

// The parents of the added paths, in a walk that yields each directory along them after its own
// parents and skips the ones the walk has just yielded.
SortedPathWalk added_parent_walk(const std::vector<NodeChange>& changes) {
  // For example, `a/b/c.txt` and `a/b/d.txt` both contribute `a/b`, and the walk yields `a` and
  // then `a/b` once; an entry at the root contributes nothing.
  std::vector<RepoPath> parents;
  for (const NodeChange& change : changes) {
    if (!adds_path(change.action)) continue;
    std::optional<std::string_view> parent = parent_text_of_path(change.path);
    if (parent && !parent->empty()) parents.push_back(repo_path_from_str(*parent));
  }
  return new_sorted_path_walk(std::move(parents));
}

// Needs a non-null staged state; realize_before_pipeline returns before this call when there is
// none.
asio::awaitable<RealizeResult<void>> stage_parent_directories(RepositoryRef repository, const NodeChangeList& changes,
                                                              const RealizeStaging& staging, RealizeOptions options) {
  // One record serves for every directory of the walk, as it carries nothing but the optional
  // merge flag.
  Node directory;
  directory.flags = options.stage_as_merge ? node_flags::StagedMerge : node_flags::NoFlags;
  SortedPathWalk walk = added_parent_walk(*changes);
  while (std::optional<RepoPath> path = next_path_walk_entry(walk)) {
    VESK_CO_TRY_VOID(
        co_await stage_realized_directory(repository, staging.staged, *path, directory, 0, staging.links));
  }
  co_return RealizeResult<void>{};
}

struct PipelineOutcome {
  RealizeResult<void> result;
  bool returned_by_task = false;  // the error is one a task returned, not an abnormal end
};

// Abnormal ends come first, then the consumer's error ahead of the producer's: a consumer that
// stops early makes the producer's send fail, and that secondary "Recursion task failed" would
// otherwise hide the real cause.
PipelineOutcome decide(std::expected<RealizeResult<void>, base::JoinError> producer,
                       std::expected<RealizeResult<void>, base::JoinError> consumer) {
  if (!producer) return {std::unexpected(recursion_task_failed(producer.error())), false};
  if (!consumer) return {std::unexpected(recursion_task_failed(consumer.error())), false};
  if (!*consumer) return {std::move(*consumer), true};
  if (!*producer) return {std::move(*producer), true};
  return {RealizeResult<void>{}, false};
}

asio::awaitable<PipelineOutcome> run_pipeline(std::shared_ptr<const FilesystemProvider> provider,
                                              NodeChangeList changes, RealizeStaging staging,
                                              RealizeProgressRef progress, RealizeOptions options) {
  auto [sender, receiver] = base::bounded_channel<RealizeItem>(kChannelCapacity);
  auto producer = base::spawn(realize_change_producer(changes, progress, std::move(sender)));
  RealizeConsumerInputs inputs{std::move(provider), std::move(staging), progress, new_file_inflight_limiter(), options};
  auto consumer = base::spawn(realize_change_consumer(std::move(receiver), std::move(inputs)));
  // Both tasks are joined before either outcome is looked at, so a failure of one does not leave
  // the other running behind the pass.
  auto produced = co_await producer.join();
  auto consumed = co_await consumer.join();
  VESK_LOG_DEBUG(kRealizeChangesTarget, "Modified/added paths realized");
  // Sent after both joins, on failure too, so that the caller sees the final counts and not those
  // of the reporter's last tick.
  send_realize_progress(*progress);
  co_return decide(std::move(produced), std::move(consumed));
}

// The deletions, then what else stands in the way of the writes, then the staged parents.
asio::awaitable<RealizeResult<void>> realize_before_pipeline(RepositoryRef repository, const NodeChangeList& changes,
                                                             const std::vector<RepoPath>& obstacles,
                                                             const FilesystemProvider& provider,
                                                             const RealizeStaging& staging, RealizeProgress& progress,
                                                             RealizeOptions options) {
  VESK_CO_TRY_VOID(co_await realize_deletions(changes, staging, progress, options));
  // With stage_only the list is empty, as the search for obstacles was skipped.
  VESK_CO_TRY_VOID(co_await clear_working_tree_obstacles(provider, obstacles));
  if (staging.staged == nullptr) co_return RealizeResult<void>{};
  co_return co_await stage_parent_directories(std::move(repository), changes, staging, options);
}

// The changes without those that touch a repository directory (reported as excluded paths): a
// state naming one is never realized into it, nor are its files moved out of it.
NodeChangeList outside_repository_directories(NodeChangeList changes) {
  const auto touches = [](const NodeChange& change) {
    return lies_in_repository_directory(change.path) ||
           (change.from_path && lies_in_repository_directory(*change.from_path));
  };
  // The usual case hands back the same shared list without copying it.
  if (std::none_of(changes->begin(), changes->end(), touches)) return changes;
  auto kept = std::make_shared<std::vector<NodeChange>>();
  for (const NodeChange& change : *changes) {
    if (touches(change)) {
      // One path is reported per dropped change: the target if it lies in a repository directory,
      // otherwise the source of the move.
      repository_directory_reported(lies_in_repository_directory(change.path) ? change.path : *change.from_path);
      continue;
    }
    kept->push_back(change);
  }
  return kept;
}

}  // namespace

asio::awaitable<RealizeResult<void>> realize_changes(RepositoryRef repository,
                                                     std::shared_ptr<const FilesystemProvider> provider,
                                                     NodeChangeList changes, StateRef staged,
                                                     RealizeProgressRef progress, RealizeOptions options,
                                                     LinkParentMapRef links) {
  changes = outside_repository_directories(std::move(changes));
  // Checked before the deletions, so that a refused move or a refused obstacle leaves the working
  // tree as it was.
  if (staged != nullptr) {
    VESK_CO_TRY_VOID(refuse_staged_moves_across_repositories(*changes));
  }
  std::vector<RepoPath> obstacles;
  if (!options.stage_only) {
    ObstacleSearch search{repository, provider, options.replace_obstacles};
    VESK_CO_TRY(found, co_await find_working_tree_obstacles(*changes, std::move(search)));
    obstacles = std::move(found);
  }
  // Takes its own reference to the repository but moves `staged` and `links` in, so from here on
  // they are reached through `staging` alone.
  RealizeStaging staging{repository, std::move(staged), std::move(links)};
  // Started only after the checks have passed, so a refusal needs no cleanup; each return below
  // has to abort it first.
  base::JoinHandle<void> reporter = spawn_realize_progress_reporter(progress);
  VESK_LOG_DEBUG(kRealizeChangesTarget, "Realize {} changes", changes->size());
  auto prepared = co_await realize_before_pipeline(std::move(repository), changes, obstacles, *provider, staging,
                                                   *progress, options);
  if (!prepared) {
    reporter.abort();
    co_return prepared;
  }
  PipelineOutcome outcome = co_await run_pipeline(std::move(provider), changes, std::move(staging), progress, options);
  reporter.abort();
  // Only an error that a task returned marks the call quiet; a task that ended abnormally, or a
  // failure before the pipeline, does not.
  if (outcome.returned_by_task) mark_current_call_quiet();
  co_return std::move(outcome.result);
}

}  // namespace vesk::revision
