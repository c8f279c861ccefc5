#include "base/runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace vesk::base::detail {

struct BlockingPool::State {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::move_only_function<void()>> jobs;
  uint64_t max_threads = 0;
  uint64_t threads = 0;
  uint64_t idle = 0;
  bool stopping = false;
  std::chrono::steady_clock::duration keep_alive;
  std::function<void()> on_thread_start;
  ThreadStarter start_thread;
};

namespace {

void run_thread(const std::shared_ptr<BlockingPool::State>& state) {
  state->on_thread_start();
  std::unique_lock guard(state->lock);
  for (;;) {
    if (state->stopping) break;
    if (!state->jobs.empty()) {
      auto job = std::move(state->jobs.front());
      state->jobs.pop_front();
      guard.unlock();
      job();
      job = nullptr;
      guard.lock();
      continue;
    }
    ++state->idle;
    bool woken = state->work_ready.wait_for(guard, state->keep_alive,
                                            [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
  state->all_ended.notify_all();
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
  std::unique_lock guard(state_->lock);
  if (state_->stopping) return false;
  if (state_->idle > state_->jobs.size()) {
    state_->jobs.push_back(std::move(job));
    state_->work_ready.notify_one();
    return true;
  }
  if (state_->threads < state_->max_threads) {
    // Started before the job is queued and under the lock: the new thread takes work only once the
    // lock is free, and a refused thread leaves neither a queued job nor a counted thread behind.
    try {
      state_->start_thread(0, [state = state_] { run_thread(state); });
    } catch (const std::system_error&) {
      return false;
    }
    ++state_->threads;
  }
  state_->jobs.push_back(std::move(job));
  return true;
}

void BlockingPool::shutdown(std::chrono::nanoseconds timeout) {
  std::deque<std::move_only_function<void()>> dropped;
  std::unique_lock guard(state_->lock);
  state_->stopping = true;
  dropped.swap(state_->jobs);
  state_->work_ready.notify_all();
  state_->all_ended.wait_for(guard, timeout, [&] { return state_->threads == 0; });
  guard.unlock();
}

uint64_t BlockingPool::max_threads() const { return state_->max_threads; }

uint64_t BlockingPool::live_threads() const {
  std::lock_guard guard(state_->lock);
  return state_->threads;
}

}  // namespace vesk::base::detail
