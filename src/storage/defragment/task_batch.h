// Joining a batch of reassembly tasks: each finished task is joined once and the first failure is
// kept, so a batch stops taking new work after an error without losing what later tasks report.
// Used by one coroutine at a time.
#pragma once

#include <optional>
#include <vector>

#include "base/runtime/spawn.h"
#include "storage/concurrency/async.h"
#include "storage/defragment/defragment_source.h"

namespace vesk::storage {

using ReassemblyTask = base::JoinHandle<StorageResult<void>>;

// Keeps the first failure among the joined outcomes.
void record_first_failure(std::optional<TracedStorageError>& failure,
                          std::expected<StorageResult<void>, base::JoinError> joined);

// Joins the tasks that have finished (all of them when `wait` is set), recording the first failure.
Task<void> join_finished(std::vector<ReassemblyTask>& running, std::optional<TracedStorageError>& failure,
                         bool wait);

}  // namespace vesk::storage
