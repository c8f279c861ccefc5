// An idle pool thread waiting for the one job handed to it. Internal to the pools. Each thread
// waits on its own lock and condition, so that handing over a job wakes exactly that thread, and it
// runs the job without taking its pool's lock again. One condition shared by a dozen sleeping
// threads stalled the threads that signalled it: a signal there waits until the thread woken last
// has run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::base::detail {

class ParkedThread {
 public:
  using Job = std::move_only_function<void()>;

  ParkedThread() = default;
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  // The thread's record lives on its own stack: it is not let go while a hand-over still signals it.
  ~ParkedThread() {
    while (handing_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  // Gives the thread `next` (empty: the thread is to end). The thread is signalled once the lock is
  // free: signalled with the lock held, it would wake only to wait for the lock again, and the
  // handing thread would then have to wake it a second time. The record stays alive until the
  // signal has been given (see the destructor).
  void hand(Job next) {
    handing_.fetch_add(1, std::memory_order_acq_rel);
    {
      std::lock_guard guard(lock_);
      job_ = std::move(next);
      handed_ = true;
    }
    wake_.notify_one();
    handing_.fetch_sub(1, std::memory_order_release);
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
  // Hand-overs under way, which may still signal the condition after the thread took its job.
  std::atomic<unsigned> handing_{0};
};

}  // namespace vesk::base::detail
