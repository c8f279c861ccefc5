// An idle pool thread waiting for the one job handed to it. Internal to the pools. Each thread
// waits on its own lock and condition, so that handing over a job wakes exactly that thread, and it
// runs the job without taking its pool's lock again. One condition shared by a dozen sleeping
// threads stalled the threads that signalled it: a signal there waits until the thread woken last
// has run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vesk::base::detail {

class ParkedThread {
 public:
  using Job = std::move_only_function<void()>;

  // Gives the thread `next` (empty: the thread is to end). The thread may end as soon as the lock
  // is released, so nothing here touches the record after that.
  void hand(Job next) {
    std::lock_guard guard(lock_);
    job_ = std::move(next);
    handed_ = true;
    wake_.notify_one();
  }

  // Whether a job was handed within `timeout`; `take` then returns it.
  bool wait_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock guard(lock_);
    return wake_.wait_for(guard, timeout, [this] { return handed_; });
  }

  // The job handed over, once there is one.
  Job take() {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [this] { return handed_; });
    handed_ = false;
    return std::move(job_);
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  Job job_;
  bool handed_ = false;
};

}  // namespace vesk::base::detail
