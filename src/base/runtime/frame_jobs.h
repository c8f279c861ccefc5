// The pool jobs of one runtime that touch the frame of the task awaiting them (run_blocking,
// run_blocking_each, run_compute): a job writes its result and error into that frame and may
// reach memory of the task's other frames. A stop destroys the frames of unfinished tasks only once
// none of these jobs runs any more. Thread-safe; internal to the runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vesk::base::detail {

class FrameJobs {
 public:
  // Counts one job from its creation until the guard is destroyed with the job.
  class Guard {
   public:
    explicit Guard(std::shared_ptr<FrameJobs> jobs);
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    std::shared_ptr<FrameJobs> jobs_;
  };

  // True once no job is counted; false when `deadline` passed first.
  bool wait_until_none(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  uint64_t running_ = 0;
};

}  // namespace vesk::base::detail
