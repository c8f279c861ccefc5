/*
 * Joins reassembly tasks and folds their outcomes into one failure slot; with wait unset,
 * unfinished handles stay in running for a later call.
 */
#include "storage/defragment/task_batch.h"

#include <utility>

namespace vesk::storage {

void record_first_failure(std::optional<TracedStorageError>& failure,
                          std::expected<StorageResult<void>, base::JoinError> joined) {
  if (failure) return;
  // An outer error means the task itself gave no result; an inner one is the storage error it
  // returned.
  if (!joined) {
    failure = join_failure(joined.error(), "task failure");
  } else if (!*joined) {
    failure = std::move(joined->error());
  }
}

Task<void> join_finished(std::vector<ReassemblyTask>& running, std::optional<TracedStorageError>& failure,
                         bool wait) {
  std::vector<ReassemblyTask> still_running;
  for (auto& task : running) {
    if (wait || task.is_finished()) {
      record_first_failure(failure, co_await task.join());
    } else {
      still_running.push_back(std::move(task));
    }
  }
  running = std::move(still_running);
}

}  // namespace vesk::storage
