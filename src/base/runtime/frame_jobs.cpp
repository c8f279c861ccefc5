/*
 * Keeps a locked count of live guards and signals as each one goes, so a stop can wait for zero.
 */
#include "base/runtime/frame_jobs.h"

#include <utility>

namespace vesk::base::detail {

FrameJobs::Guard::Guard(std::shared_ptr<FrameJobs> jobs) : jobs_(std::move(jobs)) {
  std::lock_guard guard(jobs_->lock_);
  ++jobs_->running_;
}

FrameJobs::Guard::~Guard() {
  // A moved-from guard holds null, so a job's count drops once however often its guard moves.
  if (jobs_ == nullptr) return;
  {
    std::lock_guard guard(jobs_->lock_);
    --jobs_->running_;
  }
  jobs_->ended_.notify_all();
}

bool FrameJobs::wait_until_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  return ended_.wait_until(guard, deadline, [this] { return running_ == 0; });
}

}  // namespace vesk::base::detail
