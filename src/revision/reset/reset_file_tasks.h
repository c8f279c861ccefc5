// The file side of a reset: the walk of a reset sends one job per file to put back into a channel,
// and a consumer runs each job as its own task, at most as many at once as `file_inflight` allows
// (100 at the start, growing with the backlog up to 10,000). A file task restores the file from the
// target state, or only renames it when its content matches and its name differs. The pipeline runs
// the walk beside the consumer and reports the counters (event 99) every second.
#pragma once

#include <filesystem>
#include <expected>
#include <functional>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "revision/reset/reset_progress.h"

namespace vesk::revision {

// The reset's walk: receives the sending side of the file channel (and owns it: it is dropped when
// the walk ends).
using ResetWalk = std::function<asio::awaitable<FileResetResult<void>>(FileResetSender)>;

// Which failure the pipeline reports when the walk and the consumer both failed: the path reset
// puts a consumer that did not complete first; the reset to the last merged revision puts its
// search first, as what the caller asked about.
enum class ResetFailureOrder { ConsumerFirst, WalkFirst };

// Runs the walk beside the consumer; the result is `reset_pipeline_result` of the two.
asio::awaitable<FileResetResult<void>> run_reset_pipeline(ResetProgressRef progress, ResetWalk walk,
                                                          ResetFailureOrder order);

// The pipeline's result from how its two tasks ended. With `ConsumerFirst`: a consumer that did not
// complete ("Consumer task failed"), then the walk's failure (its error, or "Walk task failed" when
// it did not complete), then the consumer's result (its tasks' first error). With `WalkFirst` the
// walk's failure comes before the consumer's abnormal end.
using ResetTaskOutcome = std::expected<FileResetResult<void>, base::JoinError>;
FileResetResult<void> reset_pipeline_result(ResetTaskOutcome walked, ResetTaskOutcome consumed,
                                            ResetFailureOrder order);

// The consumer: stops taking jobs after the first error, waits for the started tasks and returns
// that error.
asio::awaitable<FileResetResult<void>> run_file_reset_tasks(FileResetReceiver files, ResetProgressRef progress);

// One file task; `permit` is held until it ends.
asio::awaitable<FileResetResult<void>> reset_file_task(FileResetJob job, ResetProgressRef progress,
                                                       base::SemaphorePermit permit);

// Removes the entry at `path` below `root` (a directory with everything below it) on the blocking
// pool; an entry reached through a symbolic link is refused and left alone.
asio::awaitable<FileResetResult<void>> remove_reset_entry(std::filesystem::path root, RepoPath path);

}  // namespace vesk::revision
