/*
 * Copies the shared counters of a running commit into a plain event record and sends it, either
 * once for a given event type or again on each tick of an interval. The repeating task holds its
 * own reference to the counters, so they stay alive for as long as it runs.
 */
#include "revision/commit/commit_progress.h"

#include <chrono>

#include "base/call_event.h"
#include "base/runtime/interval.h"

namespace vesk::revision {

VeskCommitProgressEventData commit_progress_snapshot(const CommitProgress& progress) {
  using namespace progress_counter;
  // The braces zero the whole record, so a field that is not assigned below goes out as 0.
  VeskCommitProgressEventData data{};
  data.directories_done = progress.get(DirectoriesDone);
  data.directories_counted = progress.get(DirectoriesCounted);
  data.files_done = progress.get(FilesDone);
  data.files_counted = progress.get(FilesCounted);
  data.directories_deleted = progress.get(DirectoriesDeleted);
  data.files_changed = progress.files_changed.load(std::memory_order_relaxed);
  data.files_deleted = progress.get(FilesDeleted);
  data.bytes_stored = progress.bytes_stored.load(std::memory_order_relaxed);
  data.bytes_queued = progress.bytes_queued.load(std::memory_order_relaxed);
  data.walk_finished = progress.walk_finished.load(std::memory_order_relaxed) != 0 ? 1 : 0;
  return data;
}

void send_commit_progress(uint32_t type, const CommitProgress& progress) {
  base::send_call_event_data(type, commit_progress_snapshot(progress));
}

asio::awaitable<void> report_commit_progress(CommitProgressRef progress) {
  base::Interval interval(std::chrono::milliseconds(100));
  for (;;) {
    co_await interval.tick();
    send_commit_progress(VESK_EVENT_COMMIT_PROGRESS, *progress);
  }
}

}  // namespace vesk::revision
