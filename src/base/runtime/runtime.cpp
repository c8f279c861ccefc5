#include "base/runtime/runtime.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/strand.hpp>
#include <mimalloc.h>

#include "base/allocator/allocator.h"
#include "base/log/log.h"
#include "base/runtime/compute_pool.h"
#include "base/runtime/context_executor.h"
#include "base/runtime/host_code.h"
#include "base/runtime/runtime_internal.h"
#include "base/runtime/spawn.h"
#include "base/runtime/thread_budget.h"
#include "base/runtime/thread_name.h"
#include "base/runtime/worker_mark.h"

namespace vesk::base {
namespace detail {

// One thread's wait for work on the runtime: ended once, by the work or by the runtime's stop.
struct BlockedWait {
  std::mutex lock;
  bool ended = false;
  std::promise<void> promise;

  void end(std::exception_ptr error) {
    std::lock_guard guard(lock);
    if (ended) return;
    ended = true;
    if (error) {
      promise.set_exception(std::move(error));
    } else {
      promise.set_value();
    }
  }
};

}  // namespace detail

namespace {

constexpr const char* kLogTarget = "vesk_base::runtime";
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);
// The blocking threads a new runtime starts ahead of any job (see build_runtime).
constexpr uint64_t kBlockingThreadsAhead = 2;
// The workers share one io_context, told that one thread runs it, whatever the worker count. With
// a larger hint, every handler posted from a worker, and every handler taken while more wait, wakes
// another sleeping worker through the io_context's one condition; with a dozen workers asleep on it,
// the pool threads' posts of their jobs' resumptions then stall in that condition's signal, and the
// write path ran on two or three cores of thirteen. With this hint a worker runs what it posts itself
// after its handler, and the handlers that the pools post still wake a sleeping worker. Locking stays
// on, so any number of workers may run the context.
constexpr int kSchedulerHint = 1;

// The runtime the calling thread belongs to (its workers and blocking threads) or waits on.
thread_local std::weak_ptr<Runtime> thread_runtime;

class ThreadRuntimeScope {
 public:
  explicit ThreadRuntimeScope(std::weak_ptr<Runtime> runtime)
      : previous_(std::exchange(thread_runtime, std::move(runtime))) {}
  ~ThreadRuntimeScope() { thread_runtime = std::move(previous_); }

 private:
  std::weak_ptr<Runtime> previous_;
};

// Both live until the process ends: a runtime still in the slot at exit is stopped by the handler
// below, never destroyed, since a frame's destructor may still use other process-wide state.
std::mutex& runtime_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<Runtime>& runtime_slot() {
  static auto* slot = new std::shared_ptr<Runtime>;
  return *slot;
}

struct BackgroundTasks {
  std::mutex lock;
  std::vector<std::shared_ptr<detail::TaskState<void>>> tasks;
};

BackgroundTasks& background_tasks() {
  static BackgroundTasks* tasks = new BackgroundTasks;
  return *tasks;
}

// Whether a background task still runs; the ended ones are let go. A shutdown with none running
// waits for nothing on the workers.
bool background_tasks_running() {
  auto& background = background_tasks();
  std::lock_guard guard(background.lock);
  std::erase_if(background.tasks, [](const auto& task) { return task->outcome() != detail::TaskOutcome::Running; });
  return !background.tasks.empty();
}

asio::awaitable<void> warm_up_compute_pool() {
  compute_pool();
  co_return;
}

[[noreturn]] void wait_for_process_end() {
  for (;;) ::pause();
}

// The handlers a new worker runs before it reserves its heap: enough for a call's first step to
// reach its first wait.
constexpr size_t kHandlersBeforeReserve = 16;

// Adds one worker unless the runtime has stopped; throws std::system_error when the system refuses
// the thread.
bool add_worker(const std::shared_ptr<Runtime>& runtime) {
  auto& impl = runtime->impl();
  std::lock_guard guard(impl.workers_lock);
  if (impl.workers_closed) return false;
  std::optional<detail::RunningCount::Guard> counted(std::in_place, impl.running_workers);
  impl.workers.emplace_back([io = impl.io, weak = std::weak_ptr<Runtime>(runtime), name = runtime_thread_name(),
                             counted = std::move(counted), park = impl.park_at_exit]() mutable {
    set_current_thread_name(name);
    thread_runtime = weak;
    mark_runtime_worker_thread();
    io->growth->arrived();
    // The work that waits for the worker (a call's first step, for the runtime's first worker) runs
    // before the heap reserve, which would otherwise hold it up for the reserve's hundred-odd
    // microseconds; a few handlers at most, so that a busy runtime cannot put the reserve off.
    size_t ran = 0;
    while (ran < kHandlersBeforeReserve && io->poll_one() != 0) ++ran;
    reserve_thread_heap();
    io->run();
    counted.reset();
    if (park->load()) wait_for_process_end();
  });
  return true;
}

// A further worker, which the growth asks for; false when it cannot start.
bool add_further_worker(const std::weak_ptr<Runtime>& weak) {
  auto runtime = weak.lock();
  if (runtime == nullptr) return false;
  try {
    return add_worker(runtime);
  } catch (const std::system_error& error) {
    VESK_LOG_WARN(kLogTarget, "Could not start another worker: {}", error.what());
    return false;
  }
}

// The general-purpose allocator probes the machine's memory nodes in the file system at its first
// allocation in the process: one made here, on the thread that builds the runtime, keeps that off
// the workers.
void probe_general_allocator() { mi_free(mi_malloc(1)); }

// The runtime with its first worker and the blocking pool's first thread; the others start as work
// needs them (worker_growth.h).
std::shared_ptr<Runtime> build_runtime() {
  probe_general_allocator();
  auto impl = std::make_unique<Runtime::Impl>();
  uint64_t blocking = pool_size_from_env("VESK_BLOCKING_THREADS", compute_thread_budget().blocking);
  impl->worker_count = pool_size_from_env("VESK_WORKER_THREADS", compute_thread_budget().worker);
  impl->io = std::make_shared<RuntimeContext>(kSchedulerHint);
  impl->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      impl->io->get_executor());
  auto runtime = std::make_shared<Runtime>(std::move(impl));
  std::weak_ptr<Runtime> weak = runtime;
  auto& parts = runtime->impl();
  parts.io->growth.emplace(parts.worker_count, [weak] { return add_further_worker(weak); });
  parts.hand_back = std::make_shared<detail::HandBack>(parts.io, parts.worker_count, &*parts.io->growth);
  parts.blocking = std::make_unique<detail::BlockingPool>(
      blocking, kBlockingKeepAlive, [weak] {
        set_current_thread_name(runtime_thread_name());
        reserve_thread_heap(kBlockingHeapPieces);
        thread_runtime = weak;
      });
  parts.io->growth->count_first_worker();
  add_worker(runtime);
  // Nearly every call's first step is a blocking one (a repository call looks for the repository
  // directory): the pool's first thread starts beside the first worker instead of after it, when
  // that step's job finds no thread and waits for one to start. A repository's opening then opens
  // its two stores side by side and starts the preload of its time records beside them: the first
  // thread starts a second one, which is ready by then instead of starting only once those jobs
  // wait for it.
  parts.blocking->start_first_threads(kBlockingThreadsAhead);
  return runtime;
}

std::exception_ptr runtime_stopped_error() {
  return std::make_exception_ptr(std::runtime_error("the runtime was shut down before the work ended"));
}

// Registers `wait` with the runtime; a runtime that has stopped already ends it at once.
void register_wait(Runtime::Impl& impl, const std::shared_ptr<detail::BlockedWait>& wait) {
  {
    std::lock_guard guard(impl.waits_lock);
    if (!impl.stopped) {
      std::erase_if(impl.waits, [](const auto& entry) { return entry.expired(); });
      impl.waits.push_back(wait);
      return;
    }
  }
  wait->end(runtime_stopped_error());
}

// Ends every wait whose work the stopped runtime will never run.
void fail_blocked_waits(Runtime::Impl& impl) {
  std::vector<std::weak_ptr<detail::BlockedWait>> waits;
  {
    std::lock_guard guard(impl.waits_lock);
    impl.stopped = true;
    waits.swap(impl.waits);
  }
  for (auto& entry : waits) {
    if (auto wait = entry.lock()) wait->end(runtime_stopped_error());
  }
}

// No worker starts after this; the started ones can then be joined without the lock.
void close_workers(Runtime::Impl& impl) {
  std::lock_guard guard(impl.workers_lock);
  impl.workers_closed = true;
}

void stop_runtime(Runtime& runtime, std::chrono::nanoseconds timeout) {
  auto& impl = runtime.impl();
  impl.work.reset();
  impl.io->stop();
  close_workers(impl);
  for (auto& worker : impl.workers) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  fail_blocked_waits(impl);
  impl.blocking->shutdown(timeout);
}

// Destroys the tasks a stop left unfinished: their frames hold runtime handles, so the runtime would
// otherwise keep itself alive. Cancelling every task not ended yet moves each wait, those on the
// runtime's own primitives too (which hold their tasks where nothing else reaches them), into the
// workers' queue as a resumption that never runs; then the queued handlers are destroyed. Only once
// every worker has ended and no pool job touches a frame any more (a job still running past
// `deadline` keeps every frame: a leak rather than a job writing into freed memory), and with the
// runtime installed for this thread, since a destructor in a frame may spawn while the runtime lock
// is held.
void drop_unfinished_tasks(const std::shared_ptr<Runtime>& runtime, std::chrono::steady_clock::time_point deadline) {
  auto& impl = runtime->impl();
  for (auto& worker : impl.workers) {
    if (worker.joinable()) return;
  }
  if (!impl.frame_jobs->wait_until_at_most(0, deadline)) {
    VESK_LOG_WARN(kLogTarget, "Pool jobs still run after the runtime stopped; their tasks are left as they are");
    return;
  }
  ThreadRuntimeScope scope(runtime);
  for (const auto& task : impl.tasks->running()) task->cancel_for_stop();
  impl.io->drop_pending_handlers();
  impl.hand_back->drop();
}

// Runs `work` on `runtime` and blocks until it ends; rethrows what it threw. Throws when the runtime
// is shut down before the work ends.
void wait_on(const RuntimeHandle& runtime, asio::awaitable<void> work, TaskContext context) {
  auto wait = std::make_shared<detail::BlockedWait>();
  auto result = wait->promise.get_future();
  register_wait(runtime->impl(), wait);
  asio::co_spawn(detail::task_executor(runtime, std::move(context)), std::move(work),
                 [wait](std::exception_ptr error) { wait->end(std::move(error)); });
  ThreadRuntimeScope waiting(runtime);
  result.get();
}

}  // namespace

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() {
  if (impl_->work != nullptr) stop_runtime(*this, std::chrono::nanoseconds(0));
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.detach();
  }
}

asio::any_io_executor Runtime::executor() const { return impl_->io->get_executor(); }
uint64_t Runtime::worker_threads() const { return impl_->worker_count; }
uint64_t Runtime::max_blocking_threads() const { return impl_->blocking->max_threads(); }

namespace {

// How long the stop at exit waits for the workers to leave the tasks they run.
constexpr auto kExitWait = std::chrono::seconds(1);

bool is_worker(Runtime::Impl& impl) {
  std::lock_guard guard(impl.workers_lock);
  for (const auto& worker : impl.workers) {
    if (worker.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

// Stops the runtime's workers when the process exits, before the static objects their tasks use are
// destroyed: each leaves the tasks it runs and waits for the process to end. They are not joined
// (one may be running a host's callback), the wait for them gives up after kExitWait, and no task's
// frame is destroyed. Threads blocked on the runtime's work are released with an error. The
// blocking pool is left as it is: its idle threads run nothing, and a job that runs ends on its own.
// A shutdown already under way on another thread is left to finish on its own.
void stop_runtime_at_exit() {
  std::unique_lock guard(runtime_lock(), std::try_to_lock);
  if (!guard.owns_lock() || runtime_slot() == nullptr) return;
  auto& impl = runtime_slot()->impl();
  impl.park_at_exit->store(true);
  impl.io->stop();
  close_workers(impl);
  impl.running_workers->wait_until_at_most(is_worker(impl) ? 1 : 0, std::chrono::steady_clock::now() + kExitWait);
  fail_blocked_waits(impl);
}

// Registered when the first runtime is built, after the error categories that tasks compare codes
// against exist: exit handlers and static destructors run in the reverse order of their
// registration, so those categories outlive the stop. The library's own function-local statics that
// tasks use are never destroyed.
void stop_at_exit_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    static_cast<void>(asio::system_category());
    static_cast<void>(asio::error::get_misc_category());
    static_cast<void>(asio::error::get_netdb_category());
    static_cast<void>(asio::error::get_addrinfo_category());
    std::atexit(stop_runtime_at_exit);
  });
}

}  // namespace

RuntimeHandle runtime_handle() {
  if (auto runtime = thread_runtime.lock()) return runtime;
  std::lock_guard guard(runtime_lock());
  auto& slot = runtime_slot();
  if (slot != nullptr) return slot;
  stop_at_exit_once();
  try {
    slot = build_runtime();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Failed to create runtime: %s\n", error.what());
    std::abort();
  }
  asio::co_spawn(slot->executor(), warm_up_compute_pool(), asio::detached);
  return slot;
}

bool on_runtime_thread() { return !thread_runtime.expired(); }

// A drain that holds its place may be queued behind this worker, and the other workers asleep: the
// pools would wake none of them while it holds it. One more drain is posted from a blocking thread,
// which wakes a worker.
void before_host_code() {
  auto runtime = thread_runtime.lock();
  if (runtime == nullptr) return;
  auto& impl = runtime->impl();
  impl.io->growth->before_host_code();
  if (!impl.hand_back->relies_on_a_drain()) return;
  static_cast<void>(impl.blocking->submit([hand_back = impl.hand_back] { hand_back->post_extra_drain(); }));
}

void shutdown_global_runtime(std::chrono::nanoseconds timeout) {
  std::lock_guard guard(runtime_lock());
  std::shared_ptr<Runtime> runtime = std::move(runtime_slot());
  runtime_slot() = nullptr;
  if (runtime == nullptr) return;
  try {
    if (background_tasks_running()) wait_on(runtime, join_background_tasks(), {});
  } catch (const std::exception& error) {
    VESK_LOG_ERROR(kLogTarget, "Waiting for background tasks failed: {}", error.what());
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  stop_runtime(*runtime, timeout);
  drop_unfinished_tasks(runtime, deadline);
}

namespace detail {

asio::any_io_executor task_executor(const RuntimeHandle& runtime, TaskContext context) {
  auto& io = *runtime->impl().io;
  return ContextExecutor<asio::strand<asio::io_context::executor_type>>(asio::make_strand(io.get_executor()),
                                                                        std::move(context), &*io.growth);
}

void block_on_erased(asio::awaitable<void> work) {
  if (on_runtime_thread()) throw std::logic_error("blocking wait for a task on a runtime thread");
  wait_on(runtime_handle(), std::move(work), try_current_task_context());
}

}  // namespace detail

void spawn_background(asio::awaitable<void> work) { spawn_background(try_current_task_context(), std::move(work)); }

void spawn_background(TaskContext context, asio::awaitable<void> work) {
  // Started before the list's lock is taken: a start from a host thread takes the runtime's lock,
  // which a shutdown holds while it looks at this list.
  auto task = detail::start_task(std::move(work), std::move(context));
  auto& background = background_tasks();
  std::lock_guard guard(background.lock);
  std::erase_if(background.tasks, [](const auto& running) {
    return running->outcome() != detail::TaskOutcome::Running;
  });
  background.tasks.push_back(std::move(task));
}

asio::awaitable<void> join_background_tasks() {
  std::vector<std::shared_ptr<detail::TaskState<void>>> tasks;
  {
    auto& background = background_tasks();
    std::lock_guard guard(background.lock);
    tasks.swap(background.tasks);
  }
  for (auto& task : tasks) co_await task->wait();
}

}  // namespace vesk::base
