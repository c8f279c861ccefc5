/*
 * Keeps the task handles in a queue: spawn appends, join_front takes the oldest handle out before
 * waiting on it, and the destructor aborts whatever is still queued.
 */
#include "revision/realize/realize_file_tasks.h"

#include <utility>

namespace vesk::revision {

RealizeFileTasks::~RealizeFileTasks() {
  for (auto& task : tasks_) task.abort();
}

void RealizeFileTasks::spawn(asio::awaitable<RealizeResult<ProviderFileStatus>> task) {
  tasks_.push_back(base::spawn(std::move(task)));
}

asio::awaitable<std::optional<RealizeFileTasks::Outcome>> RealizeFileTasks::join_front() {
  if (tasks_.empty()) co_return std::nullopt;
  base::JoinHandle<RealizeResult<ProviderFileStatus>> task = std::move(tasks_.front());
  tasks_.pop_front();
  Outcome outcome = co_await task.join();
  co_return outcome;
}

}  // namespace vesk::revision
