#include "base/runtime/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/runtime/parked_thread.h"

namespace vesk::base::detail {
namespace {

using Job = ParkedThread::Job;

}  // namespace

// The pool's lock guards the queue, the idle list and the counts; it is held for a few steps at a
// time, never while a thread waits for work and, where a thread runs already, never while a thread
// is started: a start takes as long as dozens of short jobs, and every thread that ends a job meanwhile
// would wait for the lock.
struct BlockingPool::State {
  // A job waiting for a thread, with the number its submission drew, by which a submission whose
  // thread was refused finds its own job again.
  struct Queued {
    uint64_t ticket = 0;
    Job job;
  };

  std::mutex lock;
  std::condition_variable all_ended;
  std::deque<Queued> jobs;            // waiting for a thread; empty while any thread is idle
  std::deque<Queued> behind;          // the same, taken only while `jobs` is empty
  std::vector<ParkedThread*> idle;    // the most recently parked last, so that warm threads are reused
  uint64_t max_threads = 0;
  uint64_t threads = 0;               // started or being started, and not ended
  uint64_t next_ticket = 0;
  // Started and not yet looking for work: while one is, a queued job waits for it instead of
  // starting another thread.
  uint64_t starting = 0;
  // Threads still to start ahead of any job, each by the thread started before it (start_first_threads).
  uint64_t ahead = 0;
  bool stopping = false;
  std::chrono::steady_clock::duration keep_alive;
  std::function<void()> on_thread_start;
  ThreadStarter start_thread;
};

namespace {

using State = BlockingPool::State;

void run_thread(const std::shared_ptr<State>& state);

// Counts one more thread as starting; call with the lock held, then start it with launch_counted.
void count_starting_thread(State& state) {
  ++state.threads;
  ++state.starting;
}

// Takes back the count of a thread that could not start; call with the lock held.
void uncount_refused_thread(State& state) {
  --state.threads;
  --state.starting;
  state.all_ended.notify_all();
}

// Starts the thread counted by count_starting_thread; false when the system refuses it. Called with
// the lock held or not.
bool launch_counted(const std::shared_ptr<State>& state) {
  try {
    state->start_thread(0, [state] { run_thread(state); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Starts one more thread with the lock held; throws std::system_error when it cannot start, and the
// pool is then as before.
void start_one_thread_locked(const std::shared_ptr<State>& state) {
  count_starting_thread(*state);
  if (!launch_counted(state)) {
    uncount_refused_thread(*state);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "pthread_create");
  }
}

// Called with the lock held by a thread that has just started, once it has taken a job: whether
// more jobs wait than the threads still starting will take and the pool has room, in which case the
// next thread is counted as starting and the caller starts it once the lock is free. A backlog so
// grows the pool one thread at a time, a burst of short jobs does not start a thread for each, and
// jobs that came while the threads started ahead were still starting wait for those threads.
bool backlog_wants_thread(State& state) {
  return state.jobs.size() + state.behind.size() > state.starting && state.threads < state.max_threads;
}

// The start of the thread backlog_wants_thread counted, without the lock. A refused thread is not
// retried here: the queued jobs run on the threads there are (the caller among them), and the next
// job submitted tries again.
void grow_for_backlog(const std::shared_ptr<State>& state) {
  if (launch_counted(state)) return;
  std::lock_guard guard(state->lock);
  uncount_refused_thread(*state);
}

// Called by a thread as it starts: starts the next of the threads asked for ahead of any job, one at
// a time and off the thread that asked, so that neither it nor the lock waits for a start. A refused
// one ends the chain; the jobs start threads as they need them.
void start_next_ahead(const std::shared_ptr<State>& state) {
  {
    std::lock_guard guard(state->lock);
    if (state->ahead == 0) return;
    --state->ahead;
    if (state->stopping || state->threads >= state->max_threads) {
      state->ahead = 0;
      return;
    }
    count_starting_thread(*state);
  }
  if (launch_counted(state)) return;
  std::lock_guard guard(state->lock);
  state->ahead = 0;
  uncount_refused_thread(*state);
}

void end_thread(State& state, std::unique_lock<std::mutex>& guard) {
  --state.threads;
  guard.unlock();
  state.all_ended.notify_all();
}

// The next job of the thread that owns `parked`: a queued one, or the one handed to it while it
// is parked; empty when the thread is to end, which then no longer counts.
Job next_job(const std::shared_ptr<State>& shared, ParkedThread& parked, bool first) {
  State& state = *shared;
  std::unique_lock guard(state.lock);
  if (first) --state.starting;
  if (state.stopping) {
    end_thread(state, guard);
    return {};
  }
  if (!state.jobs.empty() || !state.behind.empty()) {
    std::deque<State::Queued>& from = state.jobs.empty() ? state.behind : state.jobs;
    Job job = std::move(from.front().job);
    from.pop_front();
    if (!first || !backlog_wants_thread(state)) return job;
    count_starting_thread(state);
    guard.unlock();
    grow_for_backlog(shared);
    return job;
  }
  state.idle.push_back(&parked);
  guard.unlock();
  if (!parked.wait_for(state.keep_alive)) {
    guard.lock();
    auto self = std::find(state.idle.begin(), state.idle.end(), &parked);
    if (self != state.idle.end()) {
      state.idle.erase(self);
      end_thread(state, guard);
      return {};
    }
    // Taken off the idle list just as the wait ended: the hand-over follows.
    guard.unlock();
  }
  Job job = parked.take();
  if (!job) {
    guard.lock();
    end_thread(state, guard);
  }
  return job;
}

void run_thread(const std::shared_ptr<State>& state) {
  state->on_thread_start();
  start_next_ahead(state);
  ParkedThread parked;
  for (bool first = true; Job job = next_job(state, parked, first); first = false) job();
}

// With no idle thread: queues `job`, starting a thread for it while the pool has room for one and
// no thread is starting already (that one takes the job, or the thread that frees up first does).
// Called with `guard` held, which it may release; false when the job was refused and is gone again.
bool queue_job(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& guard, Job job,
               std::deque<State::Queued>& into) {
  const bool start = state->starting == 0 && state->threads < state->max_threads;
  if (start && state->threads == 0) {
    // No thread would take the job if its own were refused: that one is started before the job is
    // queued and under the lock, so that a refusal leaves neither a queued job nor a counted thread.
    try {
      start_one_thread_locked(state);
    } catch (const std::system_error&) {
      return false;
    }
    into.push_back({++state->next_ticket, std::move(job)});
    return true;
  }
  const uint64_t ticket = ++state->next_ticket;
  into.push_back({ticket, std::move(job)});
  if (!start) return true;
  // Started without the lock: the threads there are go on taking and ending jobs meanwhile. A
  // refusal takes the job back unless one of them has taken it already; the jobs others queued
  // meanwhile run on those threads.
  count_starting_thread(*state);
  guard.unlock();
  if (launch_counted(state)) return true;
  guard.lock();
  uncount_refused_thread(*state);
  auto mine = std::find_if(into.begin(), into.end(),
                           [ticket](const State::Queued& queued) { return queued.ticket == ticket; });
  if (mine == into.end()) return true;
  Job refused = std::move(mine->job);
  into.erase(mine);
  guard.unlock();
  return false;
}

}  // namespace

BlockingPool::BlockingPool(uint64_t max_threads, std::chrono::steady_clock::duration keep_alive,
                           std::function<void()> on_thread_start, ThreadStarter start_thread)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
  state_->on_thread_start = std::move(on_thread_start);
  state_->start_thread = std::move(start_thread);
}

BlockingPool::~BlockingPool() { shutdown(std::chrono::nanoseconds(0)); }

bool BlockingPool::submit(std::move_only_function<void()> job) { return submit_in_turn(std::move(job), false); }

bool BlockingPool::submit_behind(std::move_only_function<void()> job) { return submit_in_turn(std::move(job), true); }

bool BlockingPool::submit_in_turn(std::move_only_function<void()> job, bool behind) {
  std::unique_lock guard(state_->lock);
  if (state_->stopping) return false;
  if (state_->idle.empty()) return queue_job(state_, guard, std::move(job), behind ? state_->behind : state_->jobs);
  ParkedThread* parked = state_->idle.back();
  state_->idle.pop_back();
  guard.unlock();
  parked->hand(std::move(job));
  return true;
}

void BlockingPool::start_first_threads(uint64_t count) {
  std::lock_guard guard(state_->lock);
  if (state_->stopping || state_->starting != 0 || state_->threads != 0 || count == 0) return;
  state_->ahead = count - 1;
  try {
    start_one_thread_locked(state_);
  } catch (const std::system_error&) {
    state_->ahead = 0;
  }
}

void BlockingPool::shutdown(std::chrono::nanoseconds timeout) {
  std::deque<State::Queued> dropped, dropped_behind;
  std::vector<ParkedThread*> idle;
  std::unique_lock guard(state_->lock);
  state_->stopping = true;
  dropped.swap(state_->jobs);
  dropped_behind.swap(state_->behind);
  idle.swap(state_->idle);
  guard.unlock();
  for (ParkedThread* parked : idle) parked->hand(nullptr);
  guard.lock();
  state_->all_ended.wait_for(guard, timeout, [&] { return state_->threads == 0; });
  guard.unlock();
}

uint64_t BlockingPool::max_threads() const { return state_->max_threads; }

uint64_t BlockingPool::live_threads() const {
  std::lock_guard guard(state_->lock);
  return state_->threads;
}

}  // namespace vesk::base::detail
