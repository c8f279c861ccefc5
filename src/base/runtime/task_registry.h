// The tasks of one runtime that have not ended. A task waiting on one of the runtime's own
// primitives (a notify, a semaphore, another task's end) is held by that primitive alone, often one
// its own frame owns; when the runtime stops, nothing wakes it, and the task and what it holds would
// stay in a cycle for good. The stop cancels every registered task once its workers have ended, so
// that each such wait gives its task back and the task's frames are destroyed. Thread-safe; internal
// to the runtime.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::base::detail {

class TaskCore;

class TaskRegistry {
 public:
  using Entry = std::list<std::weak_ptr<TaskCore>>::iterator;

  Entry add(std::weak_ptr<TaskCore> task);
  void remove(Entry entry);
  // The tasks still registered, for a stop to cancel; taken without the lock held afterwards, since
  // cancelling a task can end it and so remove it.
  std::vector<std::shared_ptr<TaskCore>> running() const;

 private:
  mutable std::mutex lock_;
  std::list<std::weak_ptr<TaskCore>> tasks_;
};

}  // namespace vesk::base::detail
