#include "base/runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
};

namespace {

void run_thread(std::shared_ptr<BlockingPool::State> state) {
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
                           std::function<void()> on_thread_start)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
  state_->on_thread_start = std::move(on_thread_start);
}

BlockingPool::~BlockingPool() { shutdown(std::chrono::nanoseconds(0)); }

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock guard(state_->lock);
  if (state_->stopping) return;
  state_->jobs.push_back(std::move(job));
  if (state_->idle > state_->jobs.size() - 1) {
    state_->work_ready.notify_one();
    return;
  }
  if (state_->threads < state_->max_threads) {
    ++state_->threads;
    std::thread(run_thread, state_).detach();
  }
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
