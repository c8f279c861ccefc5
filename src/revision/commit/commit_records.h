// The records one commit's tree passes share: the change journal that becomes the revision's delta
// block, the nodes staged for deletion found by the walk, the nodes discarded below deleted
// directories, the progress counters, and the job that asks the file dispatcher to store one file.
// Each record takes its own lock or is atomic; all are shared by reference count.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/runtime/async_mutex.h"
#include "base/types/typed_bytes.h"
#include "revision/commit/commit_progress.h"
#include "revision/commit/committed_mtimes.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/node/node_id.h"
#include "revision/repository/repository_context.h"
#include "revision/scan/node_discard.h"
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

// Up to the channel's capacity of these wait at once, so the working-tree path is kept as plain text:
// a filesystem path would also hold a list of its components.
struct FileCommitJob {
  std::string working_path;
  std::string repository_path;
  NodeId node = kNoNode;
};

using LinkMessages = std::unordered_map<std::string, std::string>;
using LinkMessagesRef = std::shared_ptr<const LinkMessages>;
using MetadataRef = std::shared_ptr<const MetadataBlob>;

struct CommitRecords {
  std::shared_ptr<NodeChangeJournal> journal = std::make_shared<NodeChangeJournal>();
  std::shared_ptr<DiscardedIds> patched_deletions = std::make_shared<DiscardedIds>();
  std::shared_ptr<DiscardedIds> discarded_nodes = std::make_shared<DiscardedIds>();
  CommitProgressRef progress = std::make_shared<CommitProgress>();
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
};

}  // namespace vesk::revision
