/*
 * Runs the shutdown of closed stores as spawned tasks and keeps their join handles in one
 * process-wide list behind a mutex. Registering prunes and appends under that lock, while joining
 * swaps the whole list out and awaits the handles with the lock free. The pending check can
 * therefore be false while a joiner still waits for tasks it has taken.
 */
#include "api/shutdown/storage_shutdown_set.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"

namespace vesk::api {
namespace {

using ShutdownTask = base::JoinHandle<void>;

struct ShutdownSet {
  std::mutex lock;
  std::vector<ShutdownTask> tasks;
};

// Never destroyed: a task may still register while the process exits.
ShutdownSet& shutdown_set() {
  static ShutdownSet* set = new ShutdownSet();
  return *set;
}

std::vector<ShutdownTask> take_tasks() {
  ShutdownSet& set = shutdown_set();
  std::lock_guard guard(set.lock);
  return std::exchange(set.tasks, {});
}

}  // namespace

asio::awaitable<void> store_shutdown_task(std::shared_ptr<storage::ImmutableStore> immutable_store,
                                          std::shared_ptr<storage::MutableStore> mutable_store,
                                          uint8_t flush_option) {
  const bool sync = flush_option != 0;
  if (immutable_store) {
    (void)co_await immutable_store->shutdown();
    (void)co_await immutable_store->flush(sync);
  }
  if (mutable_store) (void)co_await mutable_store->flush(sync);
  // Parameters live as long as the coroutine frame, so they are released by hand here, before the
  // task can count as ended to whoever joins it.
  immutable_store.reset();
  mutable_store.reset();
}

void register_store_shutdown(std::shared_ptr<storage::ImmutableStore> immutable_store,
                             std::shared_ptr<storage::MutableStore> mutable_store, uint8_t flush_option,
                             std::shared_ptr<ExecutionContext> context) {
  // An asio coroutine starts suspended, so no store is touched until the spawn below.
  asio::awaitable<void> work = store_shutdown_task(std::move(immutable_store), std::move(mutable_store), flush_option);
  ShutdownSet& set = shutdown_set();
  std::lock_guard guard(set.lock);
  // Pruning on each registration keeps the list from growing with every handle closed over a long
  // run.
  std::erase_if(set.tasks, [](const ShutdownTask& task) { return task.is_finished(); });
  if (context) {
    set.tasks.push_back(base::spawn_with_context(base::TaskContext::of(std::move(context)), std::move(work)));
  } else {
    set.tasks.push_back(base::spawn(std::move(work)));
  }
}

bool store_shutdowns_pending() {
  ShutdownSet& set = shutdown_set();
  std::lock_guard guard(set.lock);
  return !set.tasks.empty();
}

asio::awaitable<void> join_storage_shutdown_set() {
  // Repeats until a round finds the list empty: if C registers while A and B are awaited, the
  // second round takes C and the third ends the loop.
  for (auto tasks = take_tasks(); !tasks.empty(); tasks = take_tasks()) {
    for (ShutdownTask& task : tasks) (void)co_await task.join();
  }
}

}  // namespace vesk::api
