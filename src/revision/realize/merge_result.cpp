/*
 * Drives a merge's conflicts from start to end: it finds the filesystem root, starts a progress
 * reporter, stages the conflict paths if there is a staged state, and then settles the conflicts
 * in concurrent tasks. Staging completes before the first task is spawned, and a staging failure
 * means none is. A separate entry point writes a single node's file outside any merge.
 */
#include "revision/realize/merge_result.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/messages/context.h"
#include "revision/realize/merge_conflict_paths.h"
#include "revision/realize/realize_pipeline.h"
#include "revision/realize/write_node_file.h"
#include "revision/sync/filesystem_root.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kTarget = "vesk_revision::fs::realize";
// Compared with > after a spawn, so the set briefly holds 1001 tasks before the loop waits for one
// to finish.
constexpr size_t kMaxConflictTasks = 1000;

using ConflictTasks = base::JoinSet<RealizeResult<void>>;

// Takes both arguments by value so that each task owns its copies while the spawning loop moves
// on.
asio::awaitable<RealizeResult<void>> realize_merge_conflict_task(NodeChangePair conflict, MergeConflictInputs inputs) {
  co_return co_await realize_merge_conflict(std::move(conflict), std::move(inputs));
}

// Keeps the first failure in completion order, which may differ from list order. An outcome has
// two layers: the outer error means the task itself failed, the inner one is the error that
// settling the conflict returned.
void record_outcome(std::optional<error_set::Traced<RealizeError>>& first, ConflictTasks::Outcome outcome) {
  if (first) return;
  if (!outcome) {
    first = recursion_task_failed(outcome.error());
  } else if (!*outcome) {
    first = std::move(*outcome).error();
  }
}

// The first failure ends the realization at once: the conflict tasks still running are stopped with
// the set, so that no file changes after the failure is known (files already written stay written).
asio::awaitable<RealizeResult<void>> run_conflicts(const NodeChangePairList& conflicts,
                                                   const MergeConflictInputs& inputs) {
  ConflictTasks tasks;
  std::optional<error_set::Traced<RealizeError>> first;
  for (const NodeChangePair& conflict : *conflicts) {
    tasks.spawn(realize_merge_conflict_task(conflict, inputs));
    while (tasks.size() > kMaxConflictTasks && !first) {
      std::optional<ConflictTasks::Outcome> next = co_await tasks.join_next();
      if (next) record_outcome(first, std::move(*next));
    }
    if (first) break;
  }
  // Drains what is left once all conflicts are spawned; after a failure it is skipped.
  while (!tasks.empty() && !first) {
    std::optional<ConflictTasks::Outcome> next = co_await tasks.join_next();
    if (next) record_outcome(first, std::move(*next));
  }
  tasks.abort_all();
  if (first) co_return std::unexpected(std::move(*first));
  co_return RealizeResult<void>{};
}

// Owns the list and inputs by value, because the calls below borrow them by reference across
// suspensions.
asio::awaitable<RealizeResult<void>> realize_conflicts(NodeChangePairList conflicts, MergeConflictInputs inputs) {
  if (inputs.staged != nullptr) {
    VESK_CO_TRY_VOID(co_await stage_conflict_paths(inputs, *conflicts));
  }
  VESK_LOG_DEBUG(kTarget, "Realize {} conflicts", conflicts->size());
  VESK_CO_TRY_VOID(co_await run_conflicts(conflicts, inputs));
  VESK_LOG_DEBUG(kTarget, "Merged paths realized");
  // Reached only on success; a failure in staging or in a conflict returns before this send.
  send_realize_progress(*inputs.progress);
  co_return RealizeResult<void>{};
}

}  // namespace

asio::awaitable<RealizeResult<void>> realize_merge_result(NodeChangePairList conflicts, MergeConflictInputs inputs) {
  auto root = filesystem_root(*inputs.repository);
  if (!root) co_return std::unexpected(std::move(root).error());
  // Replaces whatever provider the caller had set.
  inputs.provider = std::move(*root);
  // Must come before the next line, which moves inputs and its progress away.
  base::JoinHandle<void> reporter = spawn_realize_progress_reporter(inputs.progress);
  auto realized = co_await realize_conflicts(std::move(conflicts), std::move(inputs));
  // The result is held in a variable first, so the reporter is stopped for a returned error as
  // well as for success.
  reporter.abort();
  co_return realized;
}

// Uses a fresh progress object, so the write is not counted in another operation's progress, and
// drops the writer's success value.
asio::awaitable<RealizeResult<void>> realize_file_node(RepositoryRef repository, RepoPath path, Node node) {
  auto written = co_await provider_write_node_file(std::move(repository), std::move(path), new_realize_progress(), node);
  if (!written) co_return std::unexpected(std::move(written).error());
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
