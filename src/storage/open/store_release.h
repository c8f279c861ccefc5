// Letting go of a local store and its directory lock in the right order: the lock is released only
// once nothing uses the store any more, so that no other process can take the directory while a
// last write of this one is still running. Callable from any thread; never blocks the caller.
#pragma once

#include <memory>

#include "storage/open/store_lock.h"

namespace vesk::storage {

void release_lock_when_unused(std::weak_ptr<void> store, StoreLock lock);

template <class Store>
void release_when_unused(std::shared_ptr<Store> store, StoreLock lock) {
  std::weak_ptr<void> watched = std::shared_ptr<void>(store);
  store.reset();
  release_lock_when_unused(std::move(watched), std::move(lock));
}

}  // namespace vesk::storage
