// The batch tasks of the lock operations: one request of the lock service for up to
// `kLockBatchSize` resources, each on its own task, all of a call's batches started before the first
// is awaited. Each task owns its batch and shares the connection; tasks are spawned in the caller's
// task-local context, so their log records reach the same caller. Nothing is locked.
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/join_set.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/lock/lock_client.h"
#include "revision/repository/remote_connection.h"

namespace vesk::revision {

// The message of the error a call ends with when one of its batch tasks gave no outcome.
inline constexpr std::string_view kFailedExecutingBatchTask = "Failed executing batch task";

// Locks one batch (in `owner`'s name when given); a failure to lock gets "Failed to acquire the lock".
asio::awaitable<Result<std::vector<LockRecord>, error_set::LockFileError>> lock_batch_task(
    std::vector<LockResource> batch, std::optional<std::string> owner, RemoteConnectionRef connection,
    base::Id16 repository_id);

// Releases one batch; a failure to release gets "Failed to release the lock".
asio::awaitable<Result<std::vector<LockResource>, error_set::LockFileError>> unlock_batch_task(
    std::vector<LockResource> batch, RemoteConnectionRef connection, base::Id16 repository_id);

// The locks held on one batch; no client gets "Failed to connect to remote <url>", a failed request
// "Failed to fetch lock status".
asio::awaitable<Result<std::vector<LockRecord>, error_set::LockStatusError>> status_batch_task(
    std::vector<LockResource> batch, RemoteConnectionRef connection, base::Id16 repository_id);

// What the batches of one call gave, in completion order, and whether a task gave nothing.
template <class Value, class Set>
struct BatchOutcomes {
  std::vector<Result<std::vector<Value>, Set>> outcomes;
  bool task_failed = false;
  size_t succeeded() const {
    size_t count = 0;
    for (const auto& outcome : outcomes) count += outcome.has_value() ? 1 : 0;
    return count;
  }
  // The values of the batches that succeeded, in completion order; `failed` counts the others.
  std::vector<Value> take_values(size_t& failed) {
    std::vector<Value> values;
    failed = 0;
    for (auto& outcome : outcomes) {
      if (!outcome) {
        ++failed;
        continue;
      }
      values.insert(values.end(), std::make_move_iterator(outcome->begin()), std::make_move_iterator(outcome->end()));
    }
    return values;
  }
};

// Starts every task of `tasks` in one join set, then joins them all.
template <class Value, class Set>
asio::awaitable<BatchOutcomes<Value, Set>> run_batches(
    std::vector<asio::awaitable<Result<std::vector<Value>, Set>>> tasks) {
  base::JoinSet<Result<std::vector<Value>, Set>> set;
  for (auto& task : tasks) set.spawn(std::move(task));
  BatchOutcomes<Value, Set> joined;
  joined.outcomes.reserve(tasks.size());
  while (true) {
    auto joining = set.join_next();
    auto outcome = co_await std::move(joining);
    if (!outcome) break;
    if (!*outcome) {
      joined.task_failed = true;
      continue;
    }
    joined.outcomes.push_back(std::move(**outcome));
  }
  co_return joined;
}

}  // namespace vesk::revision
