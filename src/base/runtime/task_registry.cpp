/*
 * Keeps weak references in a locked list, whose iterators stay valid as other tasks come and go.
 */
#include "base/runtime/task_registry.h"

#include <utility>

namespace vesk::base::detail {

TaskRegistry::Entry TaskRegistry::add(std::weak_ptr<TaskCore> task) {
  std::lock_guard guard(lock_);
  return tasks_.insert(tasks_.end(), std::move(task));
}

void TaskRegistry::remove(Entry entry) {
  std::lock_guard guard(lock_);
  tasks_.erase(entry);
}

std::vector<std::shared_ptr<TaskCore>> TaskRegistry::running() const {
  std::vector<std::shared_ptr<TaskCore>> out;
  std::lock_guard guard(lock_);
  out.reserve(tasks_.size());
  for (const auto& task : tasks_) {
    // A task whose last owner is gone but whose entry is still listed is skipped.
    if (auto alive = task.lock()) out.push_back(std::move(alive));
  }
  return out;
}

}  // namespace vesk::base::detail
