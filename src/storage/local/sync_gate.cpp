/*
 * Compares two running counts that are never reset, so a batch must join before it arrives; the
 * arrival that evens them wakes the waiters.
 */
#include "storage/local/sync_gate.h"

namespace vesk::storage {

void SyncGate::join() {
  std::lock_guard lock(mutex_);
  ++joined_;
}

void SyncGate::arrive(bool will_sync) {
  std::unique_lock lock(mutex_);
  ++arrived_;
  if (arrived_ >= joined_) {
    lock.unlock();
    all_staged_.notify_all();
    return;
  }
  if (!will_sync) return;
  all_staged_.wait_for(lock, patience_, [this] { return arrived_ >= joined_; });
}

}  // namespace vesk::storage
