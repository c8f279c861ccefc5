// The stores this process has open, by canonical directory: a second open of a directory returns
// the store already open there instead of waiting on its own lock. Opens of one directory run one
// after the other; opens of different directories run side by side. Thread-safe; `get_or_open`
// blocks, so it runs on the blocking pool.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "storage/local/local_store_error.h"

namespace vesk::storage {

template <class Opened>
class OpenStoreRegistry {
 public:
  // The value open at `directory`, or the one `open()` makes (a StoreResult<std::shared_ptr<Opened>>).
  template <class Open>
  StoreResult<std::shared_ptr<Opened>> get_or_open(const std::filesystem::path& directory, Open open) {
    std::shared_ptr<Slot> slot = slot_of(directory);
    std::lock_guard opening(slot->opening);
    if (auto existing = slot->open.lock()) return existing;
    StoreResult<std::shared_ptr<Opened>> opened = open();
    if (opened) slot->open = *opened;
    return opened;
  }

 private:
  struct Slot {
    std::mutex opening;
    std::weak_ptr<Opened> open;
  };

  std::shared_ptr<Slot> slot_of(const std::filesystem::path& directory) {
    std::lock_guard guard(mutex_);
    auto& slot = slots_[directory];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Slot>> slots_;
};

}  // namespace vesk::storage
