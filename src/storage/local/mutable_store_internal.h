// The inner parts of the local mutable store, shared by the files that make up its operations: a
// bucket's slot (its lock, file lock and entries), a group of buckets, a bucket held under its lock,
// the stored form of a key, and the taking of a bucket that is in memory and free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

#include "storage/local/fan_out.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/mutable_store.h"

namespace vesk::storage {

// Whether a stored value is all zero, the value of a key that holds none.
inline bool is_unset_value(const MutableValue& value) { return value == MutableValue{}; }

struct LocalMutableStore::Slot {
  std::shared_mutex lock;
  std::mutex file_lock;
  MutableBucket bucket;
  std::atomic<bool> flush_pending{false};
};

struct LocalMutableStore::Group {
  uint8_t number = 0;
  std::optional<std::filesystem::path> directory;
  std::array<std::atomic<Slot*>, 256> slots{};
  std::array<std::atomic<uint8_t>, 256> dirty{};
  std::array<std::atomic<uint8_t>, 256> unsynced{};  // written without a sync since the last durable write
  std::atomic<uint64_t> level{1};
  std::atomic<uint64_t> recorded_level{0};
  // Whether the group's directory may hold bucket files: it was there at the opening, or a flush has
  // written to it since. The store is the directory's only writer, so until then each bucket holds
  // just what was put into it here, and none is read from a file.
  std::atomic<bool> has_files{true};
  uint64_t threshold = 1000;
  uint32_t format_version = kMutableFormatVersion;
  std::mutex flush_lock;
  bool abandoned_files_removed = false;  // under `flush_lock`: see remove_abandoned_files_once
  std::atomic<uint32_t> writes_under_way{0};  // flushes of the group between taking dirty marks and renaming

  ~Group() {
    for (auto& s : slots) delete s.load();
  }
};

template <class Lock>
struct LocalMutableStore::HeldBucket {
  Group* group;
  uint32_t bucket;
  Slot* slot;
  Lock lock;
};

// Makes `key` the key as the store holds it: byte 2 replaced by the key type.
inline void set_key_type(KeyHash& key, uint32_t key_type) { key[2] = static_cast<uint8_t>(key_type); }

// The key as the store holds it.
inline KeyHash lookup_key(const KeyHash& key, uint32_t key_type) {
  KeyHash out = key;
  set_key_type(out, key_type);
  return out;
}

inline std::optional<LocalMutableStore::SlotAtHand> LocalMutableStore::slot_at_hand(const KeyHash& stored_key) {
  // A group on disk that has not been opened yet is not at hand: its opening reads its directory.
  Group* group = groups_.at_hand(stored_key[0]);
  if (group == nullptr) return std::nullopt;
  const uint64_t level = group->level.load(std::memory_order_acquire);
  const uint32_t bucket = bucket_for(stored_key[1], level);
  const bool no_files = without_files(*group);
  Slot* s = group->slots[bucket].load(std::memory_order_acquire);
  if (s == nullptr && !no_files) return std::nullopt;
  if (s == nullptr) s = &slot(*group, bucket);
  return SlotAtHand{group, level, bucket, s, no_files};
}

template <class Lock>
bool LocalMutableStore::locked_at_hand(const SlotAtHand& found, const Lock& lock) {
  if (!lock.owns_lock() || found.group->level.load(std::memory_order_acquire) != found.level) return false;
  if (options_.root && !found.slot->bucket.loaded) {
    if (!found.no_files) return false;
    // A bucket of a group without files is complete in memory; one about to change is marked so, and
    // is never replaced by a file's content later.
    if constexpr (std::is_same_v<Lock, std::unique_lock<std::shared_mutex>>) found.slot->bucket.loaded = true;
  }
  return true;
}

template <class Lock>
std::optional<LocalMutableStore::HeldBucket<Lock>> LocalMutableStore::bucket_at_hand(const KeyHash& stored_key) {
  const std::optional<SlotAtHand> found = slot_at_hand(stored_key);
  if (!found) return std::nullopt;
  Lock lock(found->slot->lock, std::try_to_lock);
  if (!locked_at_hand(*found, lock)) return std::nullopt;
  return HeldBucket<Lock>{found->group, found->bucket, found->slot, std::move(lock)};
}

}  // namespace vesk::storage
