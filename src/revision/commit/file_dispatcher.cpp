#include "revision/commit/file_dispatcher.h"

#include <optional>

#include "base/allocator/allocator.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "revision/commit/commit_file.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

using FileTasks = base::JoinSet<CommitResult<void>>;

// Files dispatched between two trims of the C library's heaps: the files' tasks run on every thread
// of the pools, and each thread's heap would otherwise keep its highest use until the commit ends.
constexpr uint64_t kFilesBetweenHeapTrims = 65536;

// Keeps the first failure; later ones are dropped.
void note_outcome(std::optional<CommitTraced>& first, FileTasks::Outcome outcome) {
  if (first) return;
  if (!outcome) {
    first = commit_join_failure(outcome.error(), kRecursionTaskFailed);
  } else if (!*outcome) {
    first = std::move(*outcome).error();
  }
}

// Notes every task that has finished already, without waiting for one.
void reap_finished(FileTasks& tasks, std::optional<CommitTraced>& first) {
  while (auto outcome = tasks.try_join_next()) note_outcome(first, std::move(*outcome));
}

// Commits the file, then ends the walk's note of work on its block.
asio::awaitable<CommitResult<void>> commit_file_in_block(CommitTree tree, FileCommitTarget target) {
  const uint64_t block = node_block_of(target.job.node);
  auto committed = co_await commit_file_task(tree, std::move(target));
  VESK_CO_TRY_VOID(std::move(committed));
  auto finished = co_await finish_block_work(tree, block);
  co_return finished;
}

}  // namespace

asio::awaitable<CommitResult<void>> dispatch_file_jobs(CommitTree tree, base::Receiver<FileCommitJob> jobs,
                                                       bool no_local_update) {
  FileTasks tasks;
  std::optional<CommitTraced> first;
  uint64_t dispatched = 0;
  while (!first) {
    std::optional<FileCommitJob> job = co_await jobs.receive();
    if (!job) break;
    auto loaded = co_await get_node_block(tree.state, *tree.states, node_block_of(job->node));
    VESK_CO_TRY(block, forward<error_set::CommitError>(std::move(loaded), kStateBlockFailed));
    FileCommitTarget target{std::move(*job), std::move(block), no_local_update};
    tasks.spawn(commit_file_in_block(tree, std::move(target)));
    if (++dispatched % kFilesBetweenHeapTrims == 0) base::spawn_blocking(base::trim_system_heaps);
    reap_finished(tasks, first);
    while (tasks.size() > kLiveFileTaskLimit) {
      auto next = co_await tasks.join_next();
      if (next) note_outcome(first, std::move(*next));
    }
  }
  for (;;) {
    auto next = co_await tasks.join_next();
    if (!next) break;
    note_outcome(first, std::move(*next));
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
