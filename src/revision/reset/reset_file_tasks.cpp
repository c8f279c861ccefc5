/*
 * Runs a reset as two spawned tasks joined by a bounded channel: the walk sends file jobs, and the
 * consumer takes a semaphore permit for each and spawns reset_file_task. The end of the walk's
 * senders is what lets the consumer leave its loop and wait for its file tasks. They share one
 * ResetProgress, which carries the counters for the events, the job backlog and the semaphore that
 * the consumer widens from the backlog. Errors travel back through the join results, where
 * keep_first and reset_pipeline_result pick the one to report.
 */
#include "revision/reset/reset_file_tasks.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "base/runtime/scoped_task.h"
#include "base/runtime/spawn.h"
#include "revision/content/call_switches.h"
#include "revision/content/state_content_access.h"
#include "revision/path/node_name_join.h"
#include "revision/realize/write_node_file.h"
#include "revision/scan/working_file.h"
#include "revision/state/node_blocks.h"
#include "revision/util/fs.h"
#include "revision/util/join_failure.h"
#include "revision/util/unlinked_target.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileResetError;

constexpr uint32_t kProgressEvent = 99;
constexpr size_t kChannelCapacity = 200000;
constexpr size_t kMaxFileTasks = 10000;
constexpr size_t kBacklogMargin = 101;
constexpr auto kReportPeriod = std::chrono::seconds(1);
constexpr std::string_view kInternalFilesystemOperation = "Failed during internal filesystem operation";

error_set::Traced<FileResetError> task_failed(const base::JoinError& error, std::string_view message,
                                              std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<FileResetError>(join_failure_of(error), message, loc);
}

using FileTasks = base::JoinSet<FileResetResult<void>>;
using FileTaskOutcome = std::expected<FileResetResult<void>, base::JoinError>;

// Keeps the first error; later ones are dropped.
void keep_first(std::optional<error_set::Traced<FileResetError>>& first, FileTaskOutcome outcome) {
  // Two layers can fail: the task itself, which leaves only a join error, and the reset it ran,
  // which has its own error.
  if (first) return;
  if (!outcome) {
    first = task_failed(outcome.error(), "File task failed");
  } else if (!*outcome) {
    first = std::move(*outcome).error();
  }
}

// Collects, without waiting, every task that has finished.
void collect_finished(FileTasks& tasks, std::optional<error_set::Traced<FileResetError>>& first) {
  while (auto outcome = tasks.try_join_next()) keep_first(first, std::move(*outcome));
}

// Has no end of its own; the pipeline stops it through the ScopedTask that holds it.
asio::awaitable<void> report_every_second(ResetProgressRef progress) {
  base::Interval interval(kReportPeriod);
  for (;;) {
    co_await interval.tick();
    send_reset_counters(kProgressEvent, *progress);
  }
}

// The metadata of the file, or none when it cannot be read.
asio::awaitable<std::optional<LocalFileInfo>> read_metadata(std::filesystem::path absolute) {
  auto step = [absolute] { return local_file_info_at(absolute); };
  auto info = co_await base::run_blocking(std::move(step));
  // A missing file gives none as well, which sends reset_file_task straight to restoring it.
  if (!info || !info->exists) co_return std::nullopt;
  co_return *info;
}

// Counts a file task for as long as it runs, whichever co_return ends it. Copying is off because
// each copy would count down once more than was counted up.
struct PendingFile {
  ResetProgress& progress;
  explicit PendingFile(ResetProgress& p) : progress(p) { progress.pending_files.fetch_add(1, std::memory_order_relaxed); }
  ~PendingFile() { progress.pending_files.fetch_sub(1, std::memory_order_relaxed); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
};

// Whether the file on disk still holds the node's content, and then the node's name in the target
// state.
struct UnchangedOutcome {
  bool unchanged = false;
  std::string node_name;
};

asio::awaitable<FileResetResult<UnchangedOutcome>> check_unchanged(const FileResetJob& job, const LocalFileInfo& info) {
  auto checked = co_await store_working_file(job.repository, job.node, job.path, info.stamp, true);
  VESK_CO_TRY(check, forward<FileResetError>(std::move(checked), "Failed to check whether file changed"));
  // The empty outcome says changed, and the name is not looked up because a restore does not use
  // it.
  if (check.modified) co_return UnchangedOutcome{};
  StateRepositoryRef states = repository_states(job.repository);
  auto loaded = co_await read_node_name_entry(job.target, *states, node_block_of(job.id));
  VESK_CO_TRY(block, forward<FileResetError>(std::move(loaded), "Failed deserializing state node block"));
  VESK_CO_TRY(name, forward<FileResetError>(child_name_owned(*block, job.id), "Failed to get node name"));
  co_return UnchangedOutcome{true, std::move(name)};
}

asio::awaitable<FileResetResult<void>> rename_to_node_name(const FileResetJob& job, const std::filesystem::path& root,
                                                           const std::string& node_name) {
  // Only the last component changes: `docs/Read.me` with the node name `read.me` becomes
  // `docs/read.me`. Without a parent the node name is the whole path.
  const std::string_view parent = parent_text_of_path(job.path).value_or(std::string_view());
  const std::string renamed = parent.empty() ? node_name : std::string(parent) + "/" + node_name;
  send_reset_path_event(renamed, ResetPathAction::Renamed, job.path.text());
  // Both ends are resolved in the blocking step that renames, and an error for either one leaves
  // the file as it is.
  auto step = [root, from = job.path, to = repo_path_from_str(renamed)]() -> IoResult<void> {
    auto source = unlinked_target(root, from);
    if (!source) return std::unexpected(std::move(source.error()));
    auto target = unlinked_target(root, to);
    if (!target) return std::unexpected(std::move(target.error()));
    return rename_path_robust(*source, *target);
  };
  auto moved = co_await base::run_blocking(std::move(step));
  if (!moved) {
    co_return std::unexpected(
        error_set::trace_error_with_message<FileResetError>(moved.error().code, "Failed renaming file"));
  }
  co_return FileResetResult<void>{};
}

asio::awaitable<FileResetResult<void>> restore_file(const FileResetJob& job) {
  send_reset_path_event(job.path.text(), ResetPathAction::Restored, std::nullopt);
  auto written = co_await provider_write_node_file(job.repository, job.path, std::make_shared<RealizeProgress>(), job.node);
  if (written) co_return FileResetResult<void>{};
  auto wrapped = error_set::add_context(std::move(written).error(), kInternalFilesystemOperation);
  co_return std::unexpected(
      error_set::trace_error_with_message<FileResetError>(std::move(wrapped), "Unable to restore path to selected state"));
}

}  // namespace

asio::awaitable<FileResetResult<void>> reset_file_task(FileResetJob job, ResetProgressRef progress,
                                                       base::SemaphorePermit permit) {
  // As a local the permit is released when the body ends, not when the coroutine frame goes;
  // declared before `pending`, it is released after the file has stopped counting as pending.
  base::SemaphorePermit held = std::move(permit);
  PendingFile pending(*progress);
  if (job.repository == nullptr) co_return std::unexpected(no_working_tree_error());
  VESK_CO_TRY(root, reset_working_root(*job.repository));
  const std::filesystem::path absolute = root / std::string(job.path.text());
  std::optional<LocalFileInfo> info = co_await read_metadata(absolute);
  if (!current_call_forces() && info) {
    VESK_CO_TRY(outcome, co_await check_unchanged(job, *info));
    if (outcome.unchanged) {
      // Same content and same name: nothing is written and the file is not counted as reset.
      if (job.name == outcome.node_name) co_return FileResetResult<void>{};
      progress->reset_files.fetch_add(1, std::memory_order_relaxed);
      co_return co_await rename_to_node_name(job, root, outcome.node_name);
    }
  }
  progress->reset_files.fetch_add(1, std::memory_order_relaxed);
  co_return co_await restore_file(job);
}

asio::awaitable<FileResetResult<void>> run_file_reset_tasks(FileResetReceiver files, ResetProgressRef progress) {
  // Read before a permit is handed out here, so it is the full limit; the loop below adds to it.
  size_t total = progress->file_inflight.available_permits();
  FileTasks tasks;
  std::optional<error_set::Traced<FileResetError>> first;
  while (!first) {
    std::optional<FileResetJob> job = co_await files.receive();
    if (!job) break;
    const uint64_t queued_now = progress->queued_jobs.fetch_sub(1, std::memory_order_relaxed);
    // The jobs left after this one. A count of 0 gives 0, because subtracting one from it unsigned
    // would wrap.
    const size_t queued = queued_now > 0 ? size_t(queued_now - 1) : 0;
    // Example: with 100 permits and 250 jobs counted, 249 remain queued, the target is 350 and 250
    // permits are added. The limit does not shrink again with the backlog, and 10000 caps it.
    const size_t target = std::min(queued + kBacklogMargin, kMaxFileTasks);
    if (target > total) {
      progress->file_inflight.add_permits(target - total);
      total = target;
    }
    base::SemaphorePermit permit = co_await progress->file_inflight.acquire();
    tasks.spawn(reset_file_task(std::move(*job), progress, std::move(permit)));
    // Picks up errors between jobs, so that a failed task stops the intake before the channel is
    // empty.
    collect_finished(tasks, first);
  }
  // Started tasks are waited for after an error too. The receiver lives through this loop; the
  // block below it then destroys the receiver before the result is returned.
  for (;;) {
    auto outcome = co_await tasks.join_next();
    if (!outcome) break;
    keep_first(first, std::move(*outcome));
  }
  { FileResetReceiver closed = std::move(files); }
  if (first) co_return std::unexpected(std::move(*first));
  co_return FileResetResult<void>{};
}

asio::awaitable<FileResetResult<void>> run_reset_pipeline(ResetProgressRef progress, ResetWalk walk,
                                                          ResetFailureOrder order) {
  auto [sender, receiver] = base::bounded_channel<FileResetJob>(kChannelCapacity);
  auto consumer = base::spawn(run_file_reset_tasks(std::move(receiver), progress));
  // The reporter's first tick is due at once. It has ended before the pipeline returns, so that no
  // progress event follows the caller's end event, and a pipeline that is itself aborted ends it too.
  base::ScopedTask reporter(report_every_second(progress));
  base::JoinHandle<FileResetResult<void>> walking = base::spawn(walk(std::move(sender)));
  // Both tasks are joined whatever the first one returned, so after a failed walk the jobs it had
  // sent still go through the consumer.
  auto walked = co_await walking.join();
  auto consumed = co_await consumer.join();
  co_await reporter.stop();
  co_return reset_pipeline_result(std::move(walked), std::move(consumed), order);
}

FileResetResult<void> reset_pipeline_result(ResetTaskOutcome walked, ResetTaskOutcome consumed,
                                            ResetFailureOrder order) {
  const bool walk_failed = !walked || !*walked;
  // With `WalkFirst` and both tasks failed, this is passed over and the walk's failure is reported
  // below; after a successful walk an aborted consumer is reported in either order.
  if (!consumed && !(walk_failed && order == ResetFailureOrder::WalkFirst)) {
    return std::unexpected(task_failed(consumed.error(), "Consumer task failed"));
  }
  if (!walked) return std::unexpected(task_failed(walked.error(), "Walk task failed"));
  if (!*walked) return std::move(*walked);
  // Reading `consumed` is valid here: one that did not complete has returned above, by itself or
  // behind the walk's failure.
  return std::move(*consumed);
}

asio::awaitable<FileResetResult<void>> remove_reset_entry(std::filesystem::path root, RepoPath path) {
  // A directory goes with everything below it; a file or a link alone; nothing below a link.
  auto step = [root = std::move(root), path = std::move(path)]() -> IoResult<void> {
    auto absolute = unlinked_target(root, path);
    if (!absolute) return std::unexpected(std::move(absolute.error()));
    return remove_entry_forced_blocking(*absolute);
  };
  auto removed = co_await base::run_blocking(std::move(step));
  if (removed) co_return FileResetResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<FileResetError>(removed.error().code,
                                                                                "Failed to remove entry"));
}

}  // namespace vesk::revision
