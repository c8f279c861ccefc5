#include "revision/commit/file_dispatcher.h"

#include <optional>
#include <vector>

#include "base/allocator/allocator.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "revision/commit/commit_file.h"
#include "revision/state/node_blocks.h"
#include "storage/write/store_files_together.h"

namespace vesk::revision {
namespace {

using FileTasks = base::JoinSet<CommitResult<void>>;

// Small files go in batches of at most this many files and staged bytes, at most this many batches
// at once: each batch reads, stores and records its files with a few hand-offs between the pools
// instead of a few per file.
constexpr size_t kFilesPerBatch = 32;
constexpr uint64_t kBatchBytes = uint64_t{1} << 20;
constexpr size_t kLiveBatchLimit = 64;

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

// Commits the batch's files, then ends the walk's note of work on each one's block.
asio::awaitable<CommitResult<void>> commit_batch_in_blocks(CommitTree tree, std::vector<FileCommitTarget> targets) {
  std::vector<uint64_t> blocks;
  for (const FileCommitTarget& target : targets) blocks.push_back(node_block_of(target.job.node));
  auto committed = co_await commit_files_together(tree, std::move(targets));
  VESK_CO_TRY_VOID(std::move(committed));
  for (const uint64_t block : blocks) {
    auto finished = co_await finish_block_work(tree, block);
    VESK_CO_TRY_VOID(std::move(finished));
  }
  co_return CommitResult<void>{};
}

}  // namespace

asio::awaitable<CommitResult<void>> dispatch_file_jobs(CommitTree tree, base::Receiver<FileCommitJob> jobs,
                                                       bool no_local_update) {
  FileTasks tasks;
  FileTasks batches;
  std::optional<CommitTraced> first;
  uint64_t dispatched = 0;
  const bool together = commits_files_together(tree);
  std::vector<FileCommitTarget> batch;
  uint64_t batch_bytes = 0;
  auto send_batch = [&] {
    if (batch.empty()) return;
    batches.spawn(commit_batch_in_blocks(tree, std::move(batch)));
    batch = {};
    batch_bytes = 0;
  };
  while (!first) {
    std::optional<FileCommitJob> job = co_await jobs.receive();
    if (!job) break;
    auto loaded = co_await get_node_block(tree.state, *tree.states, node_block_of(job->node));
    VESK_CO_TRY(block, forward<error_set::CommitError>(std::move(loaded), kStateBlockFailed));
    const uint64_t staged_size = job->staged_size;
    FileCommitTarget target{std::move(*job), std::move(block), no_local_update};
    if (together && staged_size != 0 && staged_size <= storage::kTogetherFileLimit) {
      batch.push_back(std::move(target));
      batch_bytes += staged_size;
      if (batch.size() >= kFilesPerBatch || batch_bytes >= kBatchBytes) send_batch();
    } else {
      tasks.spawn(commit_file_in_block(tree, std::move(target)));
    }
    if (++dispatched % kFilesBetweenHeapTrims == 0) base::spawn_blocking(base::trim_system_heaps);
    reap_finished(tasks, first);
    reap_finished(batches, first);
    while (tasks.size() > kLiveFileTaskLimit) {
      auto next = co_await tasks.join_next();
      if (next) note_outcome(first, std::move(*next));
    }
    while (batches.size() > kLiveBatchLimit) {
      auto next = co_await batches.join_next();
      if (next) note_outcome(first, std::move(*next));
    }
  }
  // A failure already seen leaves the files still gathered uncommitted, as it leaves the jobs
  // still in the channel.
  if (!first) send_batch();
  for (FileTasks* set : {&tasks, &batches}) {
    for (;;) {
      auto next = co_await set->join_next();
      if (!next) break;
      note_outcome(first, std::move(*next));
    }
  }
  if (first) co_return std::unexpected(std::move(*first));
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision
