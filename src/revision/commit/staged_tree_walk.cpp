/*
 * Walks the staged part of a tree from one directory down, turning staged files into jobs on a
 * channel and directories, links and deletions into tasks or list entries. walk_staged_tree
 * recurses through walk_task, one spawned task per staged sub-directory, and joins its tasks
 * before it reports success. All walks share the records in CommitTree: the journal, the progress
 * counters, the reader semaphore and the per-block work counts. Work on a node block is begun
 * before a job from it is sent and finished after the directory has been read.
 */
#include "revision/commit/staged_tree_walk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/commit/deleted_directory_discard.h"
#include "revision/commit/link_node_commit.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;
using WalkTasks = base::JoinSet<CommitResult<void>>;
using namespace progress_counter;

// A directory has no flag of its own: it is whatever is neither a file nor a link.
bool is_directory(NodeFlags flags) { return (flags & (node_flags::File | node_flags::Link)) == 0; }

std::string child_repository_path(const std::string& parent, std::string_view name) {
  // The root's path is empty, so its child "a" becomes "a" and not "/a"; a child "b" below that
  // becomes "a/b".
  if (parent.empty()) return std::string(name);
  std::string path = parent;
  path += '/';
  path += name;
  return path;
}

std::string child_working_path(const std::filesystem::path& parent, std::string_view name) {
  std::string path = parent.native();
  // Keeps a parent that already ends in a slash from getting a second one: "/" and "x" give "/x".
  // An empty parent gets none, so the result stays relative.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Waits for every task; a task error wins over a join failure, and a later one replaces an earlier.
asio::awaitable<CommitResult<void>> join_walk_tasks(WalkTasks& tasks) {
  std::optional<CommitTraced> failed;
  std::optional<base::JoinError> join_failed;
  for (;;) {
    auto outcome = co_await tasks.join_next();
    // The result has three layers: no outcome means that no task is left, an error in the outcome
    // is a join failure, and an error inside its value is the task's own. The loop goes on after
    // errors so that every task is waited for.
    if (!outcome) break;
    if (!*outcome) {
      join_failed = outcome->error();
    } else if (!**outcome) {
      failed = std::move(**outcome).error();
    }
  }
  if (failed) co_return std::unexpected(std::move(*failed));
  if (join_failed) co_return std::unexpected(commit_join_failure(*join_failed, kRecursionTaskFailed));
  co_return CommitResult<void>{};
}

// The walk reads children in `block` until it has sent every job it finds there.
void note_block_read(PendingBlockWork& work, std::vector<uint64_t>& blocks_read, uint64_t block) {
  // Each block is begun once per directory walk however many staged children lie in it, which
  // pairs with the single finish per entry of `blocks_read`.
  if (std::find(blocks_read.begin(), blocks_read.end(), block) != blocks_read.end()) return;
  work.begin(block);
  blocks_read.push_back(block);
}

asio::awaitable<CommitResult<void>> walk_task(CommitTree tree, base::Sender<FileCommitJob> jobs,
                                              WalkedDirectory directory) {
  auto walked = co_await walk_staged_tree(std::move(tree), std::move(jobs), std::move(directory));
  co_return walked;
}

}  // namespace

asio::awaitable<CommitResult<void>> walk_staged_tree(CommitTree tree, base::Sender<FileCommitJob> jobs,
                                                     WalkedDirectory directory) {
  auto read = co_await read_node_in_state(tree.state, *tree.states, directory.node);
  VESK_CO_TRY(self, forward<CommitError>(std::move(read), kStateBlockFailed));
  if (self.flags & node_flags::Staged) record_node_change(*tree.records.journal, directory.node, self.flags);

  WalkTasks tasks;
  // Set when this directory has a file job, a link or a deleted sub-directory of its own. A live
  // sub-directory does not set it, since its own walk does the counting; a directory that merely
  // leads to deeper changes therefore adds nothing to the directory counters.
  bool handled = false;
  CommitProgress& progress = *tree.records.progress;
  std::optional<base::SemaphorePermit> reading = co_await tree.records.directory_readers->acquire();
  std::vector<uint64_t> blocks_read;
  auto created = co_await StateNodeChildrenWithNameIterator::create(tree.state, tree.states, directory.node);
  VESK_CO_TRY(children, forward<CommitError>(std::move(created), kStateBlockFailed));
  for (;;) {
    auto stepped = co_await children.next();
    VESK_CO_TRY(child, forward<CommitError>(std::move(stepped), kStateBlockFailed));
    if (!child) break;
    const NodeFlags flags = child->node.flags;
    // An unstaged child is skipped with everything below it, so a change is found only if every
    // directory above it is staged too.
    if ((flags & node_flags::Staged) == 0) continue;
    note_block_read(*tree.records.block_work, blocks_read, node_block_of(child->id));
    // Tested before the node's kind, so a file staged for deletion is listed and never sent as a
    // job.
    if (has_all(flags, node_flags::StagedDelete)) {
      if (is_directory(flags)) {
        tasks.spawn(discard_deleted_directory(tree.state, tree.states, tree.records, child->id));
        handled = true;
      }
      tree.records.patched_deletions->append(child->id);
      progress.add((flags & node_flags::File) ? FilesCounted : DirectoriesCounted);
      continue;
    }
    std::string repository_path = child_repository_path(directory.repository_path, child->name);
    if (is_directory(flags)) {
      WalkedDirectory below{child->id, std::move(repository_path), directory.working_path / std::string(child->name)};
      tasks.spawn(walk_task(tree, jobs, std::move(below)));
    } else if (flags & node_flags::Link) {
      CommittedLinkNode link{child->id, std::move(repository_path), directory.working_path / std::string(child->name)};
      tasks.spawn(commit_link_node_task(tree, std::move(link)));
      handled = true;
    } else {
      // The queued counters are raised before the send, so a receiver cannot finish a file that
      // they do not yet include.
      progress.files_queued.fetch_add(1, std::memory_order_relaxed);
      progress.bytes_queued.fetch_add(child->node.size, std::memory_order_relaxed);
      progress.add(FilesCounted);
      FileCommitJob job{child_working_path(directory.working_path, child->name), std::move(repository_path),
                        child->id, child->node.size};
      // The job's own begin on the block, besides the one the walk holds. It comes before the
      // send, so the job is registered before a receiver can take it.
      tree.records.block_work->begin(node_block_of(child->id));
      const bool sent = co_await jobs.send(std::move(job));
      if (!sent) co_return std::unexpected(commit_internal(std::string(kRecursionTaskFailed)));
      handled = true;
    }
  }
  // The permit must be given up before the join. Sub-directory walks need one of their own, so
  // with a single permit a parent that kept it while waiting would wait forever.
  reading.reset();
  for (const uint64_t block : blocks_read) {
    auto finished = co_await finish_block_work(tree, block);
    VESK_CO_TRY_VOID(std::move(finished));
  }
  auto joined = co_await join_walk_tasks(tasks);
  VESK_CO_TRY_VOID(std::move(joined));
  if (handled) {
    progress.add(DirectoriesDone);
    progress.add(DirectoriesCounted);
  }
  co_return CommitResult<void>{};
}

asio::awaitable<CommitResult<void>> walk_staged_tree_task(CommitTree tree, base::Sender<FileCommitJob> jobs,
                                                          WalkedDirectory directory) {
  // Copied out first because `tree` is moved into the walk, while the progress is still needed
  // afterwards.
  CommitProgressRef progress = tree.records.progress;
  auto walked = co_await walk_staged_tree(std::move(tree), std::move(jobs), std::move(directory));
  // Stored before the event is sent, so the event is built from progress that already shows the
  // walk as finished.
  progress->walk_finished.store(1, std::memory_order_relaxed);
  send_commit_progress(VESK_EVENT_COMMIT_PROGRESS, *progress);
  co_return walked;
}

}  // namespace vesk::revision
