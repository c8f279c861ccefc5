#include "base/runtime/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/allocator/allocator.h"
#include "base/runtime/parked_thread.h"

namespace vesk::base::detail {
namespace {

using Job = ParkedThread::Job;

}  // namespace

// The pool's lock guards the queue, the idle list and the counts; it is held for a few steps at a
// time and never while a thread waits for work.
struct BlockingPool::State {
  std::mutex lock;
  std::condition_variable all_ended;
  std::deque<Job> jobs;         // waiting for a thread; empty while any thread is idle
  std::vector<ParkedThread*> idle;    // the most recently parked last, so that warm threads are reused
  uint64_t max_threads = 0;
  uint64_t threads = 0;
  // Started and not yet looking for work: while one is, a queued job waits for it instead of
  // starting another thread.
  bool starting = false;
  bool stopping = false;
  std::chrono::steady_clock::duration keep_alive;
  std::function<void()> on_thread_start;
  ThreadStarter start_thread;
};

namespace {

using State = BlockingPool::State;

void run_thread(const std::shared_ptr<State>& state, bool further);

// Starts one more thread; call with the lock held. Throws std::system_error when it cannot start.
void start_one_thread(const std::shared_ptr<State>& state) {
  state->start_thread(0, [state, further = state->threads != 0] { run_thread(state, further); });
  ++state->threads;
  state->starting = true;
}

// Called with the lock held by a thread that has just started, once it has taken a job: while jobs
// still wait, the next thread is started, so that a backlog grows the pool one thread at a time and a
// burst of short jobs does not start a thread for each. A refused thread is not retried here: the
// queued jobs run on the threads there are, and the next job submitted tries again.
void grow_for_backlog(const std::shared_ptr<State>& state) {
  if (state->jobs.empty() || state->threads >= state->max_threads) return;
  try {
    start_one_thread(state);
  } catch (const std::system_error&) {
  }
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
  if (first) state.starting = false;
  if (state.stopping) {
    end_thread(state, guard);
    return {};
  }
  if (!state.jobs.empty()) {
    Job job = std::move(state.jobs.front());
    state.jobs.pop_front();
    if (first) grow_for_backlog(shared);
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

void run_thread(const std::shared_ptr<State>& state, bool further) {
  state->on_thread_start();
  if (further) reserve_thread_heap();
  ParkedThread parked;
  for (bool first = true; Job job = next_job(state, parked, first); first = false) {
    job();
  }
}

// With no idle thread: queues `job`, starting a thread for it while the pool has room for one and
// no thread is starting already (that one takes the job, or the thread that frees up first does).
bool queue_job(const std::shared_ptr<State>& state, Job job) {
  if (!state->starting && state->threads < state->max_threads) {
    // Started before the job is queued and under the lock: the new thread takes work only once the
    // lock is free, and a refused thread leaves neither a queued job nor a counted thread behind.
    try {
      start_one_thread(state);
    } catch (const std::system_error&) {
      return false;
    }
  }
  state->jobs.push_back(std::move(job));
  return true;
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

bool BlockingPool::submit(std::move_only_function<void()> job) {
  ParkedThread* parked = nullptr;
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) return false;
    if (state_->idle.empty()) return queue_job(state_, std::move(job));
    parked = state_->idle.back();
    state_->idle.pop_back();
  }
  parked->hand(std::move(job));
  return true;
}

void BlockingPool::start_first_thread() {
  std::lock_guard guard(state_->lock);
  if (state_->stopping || state_->starting || state_->threads != 0) return;
  try {
    start_one_thread(state_);
  } catch (const std::system_error&) {
  }
}

void BlockingPool::shutdown(std::chrono::nanoseconds timeout) {
  std::deque<Job> dropped;
  std::vector<ParkedThread*> idle;
  std::unique_lock guard(state_->lock);
  state_->stopping = true;
  dropped.swap(state_->jobs);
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
