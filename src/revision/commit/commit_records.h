// The records one commit's tree passes share: the change journal that becomes the revision's delta
// block, the nodes staged for deletion found by the walk, the nodes discarded below deleted
// directories, the progress counters, the work still to touch each node block (and the step that
// ends a piece of it), and the job that asks the file dispatcher to store one file. Each record
// takes its own lock or is atomic; all are shared by reference count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "base/runtime/semaphore.h"
#include "base/types/typed_bytes.h"
#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_progress.h"
#include "revision/commit/committed_mtimes.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/node/node_id.h"
#include "revision/repository/repository_context.h"
#include "revision/scan/node_discard.h"
#include "revision/state/node_block_store_ahead.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"
#include "storage/write/write_tracker.h"

namespace vesk::revision {

// The file jobs queued for the dispatcher and the file tasks it keeps running at once. Each task's
// coroutine frames, and each job's paths, come from the allocating thread's heap; the heaps keep what
// their busiest moment needed, so these bounds set the commit's memory more than its file count does.
// A thousand tasks keep the blocking pool and the store busy all the same.
inline constexpr size_t kFileJobCapacity = 8192;
inline constexpr size_t kLiveFileTaskLimit = 1024;
// Directory walks reading their children at once; each keeps the file jobs coming while it waits for
// room in the channel.
inline constexpr size_t kDirectoryReaders = 16;

// Up to the channel's capacity of these wait at once, so the working-tree path is kept as plain text:
// a filesystem path would also hold a list of its components.
struct FileCommitJob {
  std::string working_path;
  std::string repository_path;
  NodeId node = kNoNode;
  // The file's size when it was staged: small files are committed in batches.
  uint64_t staged_size = 0;
};

// The work of a tree pass still to touch each node block: file jobs sent and not yet finished, and
// directory walks still reading children there. Once the last of it ends, the block is finished for
// the pass and is written ahead of the state's store, so that a commit of a large tree does not hold
// every block it changed until the end. A block changed again later (by a walk that reached it late,
// or by the rehash of its directories) is listed again and written again.
class PendingBlockWork {
 public:
  void begin(uint64_t block) {
    std::lock_guard guard(lock_);
    ++pending_[block];
  }
  // Ends one piece of work on `block`; true when it was the last.
  bool end(uint64_t block) {
    std::lock_guard guard(lock_);
    const auto found = pending_.find(block);
    if (found == pending_.end() || --found->second != 0) return false;
    pending_.erase(found);
    return true;
  }

 private:
  std::mutex lock_;
  std::unordered_map<uint64_t, uint64_t> pending_;
};

using LinkMessages = std::unordered_map<std::string, std::string>;
using LinkMessagesRef = std::shared_ptr<const LinkMessages>;
using MetadataRef = std::shared_ptr<const MetadataBlob>;

struct CommitRecords {
  std::shared_ptr<NodeChangeJournal> journal = std::make_shared<NodeChangeJournal>();
  std::shared_ptr<DiscardedIds> patched_deletions = std::make_shared<DiscardedIds>();
  std::shared_ptr<DiscardedIds> discarded_nodes = std::make_shared<DiscardedIds>();
  CommitProgressRef progress = std::make_shared<CommitProgress>();
  std::shared_ptr<PendingBlockWork> block_work = std::make_shared<PendingBlockWork>();
  // Held by a directory's walk while it reads its children: a few directories at a time send their
  // file jobs, so that each one's blocks are finished soon instead of all of them at the end.
  std::shared_ptr<base::Semaphore> directory_readers = std::make_shared<base::Semaphore>(kDirectoryReaders);
  // Receives the modification-time records of the stored files; none: the commit makes none.
  CommittedMtimesRef mtimes;
};

// What every task of one commit's tree passes works on.
struct CommitTree {
  RepositoryRef repository;
  StateRepositoryRef states;
  StateRef state;
  CommitRecords records;
  storage::TrackerHandle tracker;
  MetadataRef metadata;
  LinkMessagesRef link_messages;
  base::Id16 branch;
  // Write the revisions but leave the repositories' bookkeeping (file records, branch heads) alone.
  bool no_local_update = false;
  // Taken by the link tasks of this tree while they re-pin their link in the state's link list, so
  // that concurrent link commits never overwrite each other's entries.
  std::shared_ptr<base::AsyncMutex> link_list_lock = std::make_shared<base::AsyncMutex>();
  // The revision the state derives from, whose records the files are compared with to tell which
  // staged modifications change anything; none: each one counts as a change.
  StateRef parent = nullptr;
};

// Ends one piece of the pass's work on `block`; the last one to end writes the block ahead.
inline asio::awaitable<CommitResult<void>> finish_block_work(const CommitTree& tree, uint64_t block) {
  if (!tree.records.block_work->end(block)) co_return CommitResult<void>{};
  auto stored = co_await store_node_block_ahead(tree.state, tree.states, block);
  co_return forward<error_set::CommitError>(std::move(stored), "Failed to serialize node block");
}

}  // namespace vesk::revision
