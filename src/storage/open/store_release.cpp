/*
 * Keeps a directory lock alive in a blocking-pool task until its store expires.
 */
#include "storage/open/store_release.h"

#include <chrono>
#include <thread>

#include "base/runtime/blocking.h"

namespace vesk::storage {

void release_lock_when_unused(std::weak_ptr<void> store, StoreLock lock) {
  // Already unused: the by-value `lock` is released on return.
  if (store.expired()) return;
  auto held = std::make_shared<StoreLock>(std::move(lock));
  base::spawn_blocking([store, held] {
    while (!store.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

}  // namespace vesk::storage
