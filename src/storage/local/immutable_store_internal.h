// The parts of the local content store shared by its implementation files: a group with its bucket
// slots and pack store, a bucket slot with its locks, the held-bucket guards, and small helpers.
// Internal to the store; guarded as the store's header describes.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "storage/fragment/fragment_address.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/immutable_store.h"
#include "storage/pack/packstore.h"

namespace vesk::storage {

// The reads of single objects that may search a bucket's file before the bucket is kept in memory:
// a status reads each node block of a state, its names and its file metadata once, and a few of
// those often share a bucket.
inline constexpr uint32_t kFileSearchesBeforeKeeping = 2;

struct LocalImmutableStore::Slot {
  std::shared_mutex lock;  // the bucket's records
  std::mutex file_lock;    // the bucket's file, taken inside `lock`
  ImmutableBucket bucket;
  // How many reads searched the bucket's file without keeping it (see `lock_shared`); once there
  // were `kFileSearchesBeforeKeeping`, the next use brings the bucket into memory.
  std::atomic<uint32_t> file_searches{0};
};

struct LocalImmutableStore::Group {
  uint8_t number = 0;
  std::optional<std::filesystem::path> directory;
  Packstore pack_store;
  std::array<std::atomic<Slot*>, 256> slots{};
  std::array<std::atomic<uint8_t>, 256> dirty{};
  std::array<std::atomic<uint8_t>, 256> unsynced{};  // written without a sync since the last durable write
  std::atomic<uint64_t> bucket_count{1};
  std::atomic<uint64_t> recorded_level{0};
  uint64_t threshold = 1000;
  uint32_t format_version = 5;
  std::mutex write_state;  // guards `write_pending`; taken with no bucket lock held
  bool write_pending = false;
  std::mutex flush_lock;  // one group flush at a time
  bool abandoned_files_removed = false;  // under `flush_lock`: see remove_abandoned_files_once
  std::atomic<uint32_t> writes_under_way{0};  // flushes of the group between taking dirty marks and renaming
  std::atomic<bool> compacting{false};  // set under `flush_lock`: no fan-out while compaction works on the group

  Group(uint8_t n, std::optional<std::filesystem::path> dir, std::shared_ptr<MaintenanceTracker> tracker)
      : number(n), directory(std::move(dir)),
        pack_store(directory ? std::optional(*directory / "pack") : std::nullopt, 1, std::move(tracker)) {}
  ~Group() {
    for (auto& s : slots) delete s.load();
  }
};

struct LocalImmutableStore::SharedBucket {
  Group* group;
  uint32_t bucket;
  Slot* slot;
  std::shared_lock<std::shared_mutex> lock;
  // The records to search when not the slot's own: those of the bucket's file, read while the bucket
  // is not in memory (only for a lookup that writes nothing into the records).
  ImmutableBucket* from_file = nullptr;
};

struct LocalImmutableStore::ExclusiveBucket {
  Group* group;
  uint32_t bucket;
  Slot* slot;
  std::unique_lock<std::shared_mutex> lock;
};

namespace store_internal {

// Whole seconds since the Unix epoch, 0 before it.
inline uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// A copy of a record's data; `last_access` may be stored concurrently by other lookups.
inline ImmutableData snapshot(ImmutableData& data) {
  ImmutableData copy = data;
  copy.last_access = std::atomic_ref<uint64_t>(data.last_access).load(std::memory_order_acquire);
  return copy;
}

inline ImmutableData tombstone_view() { return ImmutableData{.flags = kEntryTombstone}; }

inline bool is_tombstone(const ImmutableData& data) { return (data.flags & kEntryTombstone) != 0; }

}  // namespace store_internal
}  // namespace vesk::storage
