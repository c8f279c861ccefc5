/*
 * Runs coroutines as tasks and records how each one ends. start() registers the task and launches
 * its body; when the body is done, finish() fixes the outcome under the lock, wakes the waiters,
 * leaves the registry and then calls the listeners. wait() and on_finish() check the outcome under
 * that same lock before they enlist, so an end that races with them is not missed. start() must
 * come before abort(), which posts to the executor set there.
 */
#include "base/runtime/spawn.h"
#include "base/runtime/spawn_task.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>

#include "base/log/log.h"
#include "base/runtime/runtime_internal.h"
#include "base/runtime/wait_queue.h"

namespace vesk::base {
namespace detail {
namespace {

constexpr const char* kSpawnLogTarget = "vesk_base::runtime";

// Relaxed order is enough: the numbers only have to differ, and no other data is published through
// them.
std::atomic<uint64_t> g_next_task_id{1};

// The exception's text; empty for an exception that is no std::exception.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return {};
  }
}

void log_task_failure(const std::string& message) {
  if (message.empty()) {
    VESK_LOG_ERROR(kSpawnLogTarget, "Task ended by an exception of unknown type");
  } else {
    VESK_LOG_ERROR(kSpawnLogTarget, "Task ended by an exception: {}", message);
  }
}

}  // namespace

struct TaskCore::Impl {
  const uint64_t id = g_next_task_id.fetch_add(1, std::memory_order_relaxed);
  std::mutex lock;
  TaskOutcome outcome = TaskOutcome::Running;
  bool abort_requested = false;
  std::string failure_message;
  asio::cancellation_signal signal;
  asio::any_io_executor executor;
  // Most tasks have one listener, their join set: it is kept in place, any others in `more_listeners`.
  Listener listener;
  std::vector<Listener> more_listeners;
  RingQueue<WaitEntryPtr> waiters;
  std::shared_ptr<TaskRegistry> registry;
  std::optional<TaskRegistry::Entry> registered;

  void deregister() {
    // The exchange empties `registered` before the entry is removed, so the destructor's call
    // after finish() finds nothing and the list iterator is erased only once.
    if (registered) registry->remove(*std::exchange(registered, std::nullopt));
  }
};

TaskCore::TaskCore() : impl_(std::make_unique<Impl>()) {}
TaskCore::~TaskCore() { impl_->deregister(); }

void TaskCore::start(asio::awaitable<void> body, TaskContext context) {
  auto runtime = runtime_handle();
  impl_->executor = task_executor(runtime, std::move(context));
  auto self = shared_from_this();
  impl_->registry = runtime->impl().tasks;
  // Entered before the launch, since the body may end on another thread and finish() then has to
  // find the entry.
  impl_->registered = impl_->registry->add(self);
  // The completion handler owns a reference to the task, so its state outlives the body even when
  // the JoinHandle has been dropped.
  asio::co_spawn(impl_->executor, std::move(body),
                 asio::bind_cancellation_slot(impl_->signal.slot(),
                                              [self](std::exception_ptr error) { self->finish(error); }));
}

void TaskCore::abort() {
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->outcome != TaskOutcome::Running || impl_->abort_requested) return;
    impl_->abort_requested = true;
  }
  auto self = shared_from_this();
  // A cancellation signal is not thread-safe, so it is emitted on the task's own executor. The
  // outcome is looked at again there because the task may have ended while the post was queued.
  asio::post(impl_->executor, [self] {
    if (self->outcome() == TaskOutcome::Running) self->impl_->signal.emit(asio::cancellation_type::all);
  });
}

void TaskCore::cancel_for_stop() {
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->outcome != TaskOutcome::Running) return;
    // Unlike in abort(), an earlier request does not end the call: the emission posted for it may
    // sit in a queue that no worker runs any more.
    impl_->abort_requested = true;
  }
  // Emitted with the lock released, since cancellation handlers run inline here and may take locks
  // of their own, as the one in wait() does.
  impl_->signal.emit(asio::cancellation_type::all);
}

TaskOutcome TaskCore::outcome() const {
  std::lock_guard guard(impl_->lock);
  return impl_->outcome;
}

uint64_t TaskCore::id() const { return impl_->id; }

std::string TaskCore::failure_message() const {
  std::lock_guard guard(impl_->lock);
  return impl_->failure_message;
}

void TaskCore::finish(std::exception_ptr error) {
  Listener listener;
  std::vector<Listener> more_listeners;
  std::string message = error ? exception_text(error) : std::string();
  bool failed = false;
  {
    std::lock_guard guard(impl_->lock);
    if (!error) {
      impl_->outcome = TaskOutcome::Completed;
    } else {
      // Any exception after an abort request counts as Aborted, and its text is neither stored nor
      // logged. A body that returns normally despite the request is still Completed.
      impl_->outcome = impl_->abort_requested ? TaskOutcome::Aborted : TaskOutcome::Failed;
    }
    failed = impl_->outcome == TaskOutcome::Failed;
    if (failed) impl_->failure_message = message;
    // Waking only posts to each waiter's executor, so no waiter runs under this lock.
    for (size_t i = 0; i < impl_->waiters.size(); ++i) wake_entry(impl_->waiters[i]);
    impl_->waiters.clear();
    // Taken out here and called after the lock is released: a listener is handed the task, and its
    // call to outcome() would otherwise lock the same mutex twice.
    listener = std::exchange(impl_->listener, nullptr);
    more_listeners.swap(impl_->more_listeners);
  }
  impl_->deregister();
  if (failed) log_task_failure(message);
  if (listener) listener(*this);
  for (auto& more : more_listeners) more(*this);
}

asio::awaitable<TaskOutcome> TaskCore::wait() {
  // A task that has ended is not waited for: its waiter goes on at once, rather than queueing its
  // resumption behind everything else its executor has to run.
  const TaskOutcome ended = outcome();
  if (ended != TaskOutcome::Running) co_return ended;
  auto self = shared_from_this();
  // Built apart from the co_await: g++ 12 may destroy lambda temporaries of a co_await twice.
  auto waiting = suspend_until_woken(
      impl_->lock, 0,
      [&self](const WaitEntryPtr& entry) {
        // Checked under the lock, so the task cannot end between this test and the push.
        if (self->impl_->outcome != TaskOutcome::Running) return true;
        self->impl_->waiters.push_back(entry);
        return false;
      },
      [self](const WaitEntryPtr& entry) {
        std::lock_guard guard(self->impl_->lock);
        // A waiter that finish() has already woken is left alone; its handler was moved away by
        // that wake and must not be called again.
        if (entry->done) return;
        auto& waiters = self->impl_->waiters;
        waiters.erase(entry);
        wake_entry(entry, asio::error::operation_aborted);
      });
  co_await std::move(waiting);
  co_return outcome();
}

void TaskCore::on_finish(Listener listener) {
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->outcome == TaskOutcome::Running) {
      if (!impl_->listener) {
        impl_->listener = std::move(listener);
      } else {
        impl_->more_listeners.push_back(std::move(listener));
      }
      return;
    }
  }
  // Reached only when the task had already ended; the listener then runs on the calling thread,
  // outside the lock.
  listener(*this);
}

}  // namespace detail

void spawn_detached(asio::awaitable<void> work) {
  detail::start_task(std::move(work), try_current_task_context());
}

JoinHandle<void> spawn_task(asio::awaitable<void> work) { return spawn(std::move(work)); }

}  // namespace vesk::base
