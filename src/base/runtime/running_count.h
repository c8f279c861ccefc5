// A count of things that run (pool jobs, worker threads) that another thread can wait to reach
// zero, for a bounded time. Thread-safe; internal to the runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vesk::base::detail {

class RunningCount {
 public:
  // Counts one from its creation until it is destroyed.
  class Guard {
   public:
    explicit Guard(std::shared_ptr<RunningCount> count);
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    std::shared_ptr<RunningCount> count_;
  };

  // True once at most `left` are counted; false when `deadline` passed first.
  bool wait_until_at_most(uint64_t left, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  uint64_t running_ = 0;
};

}  // namespace vesk::base::detail
