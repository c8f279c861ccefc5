// The only receiver of a commit's file jobs: one `commit_file_task` per job, or, where the content
// goes to a local store only, one batch task per few small files (`commit_files_together`); a bounded
// number of each alive at once, finished ones reaped after every spawn. The first failure it observes
// stops it from taking further jobs; it still waits for every task it started before it reports that
// failure. A single task owns the receiver and the join sets.
#pragma once

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"

namespace vesk::revision {

asio::awaitable<CommitResult<void>> dispatch_file_jobs(CommitTree tree, base::Receiver<FileCommitJob> jobs,
                                                       bool no_local_update);

}  // namespace vesk::revision
