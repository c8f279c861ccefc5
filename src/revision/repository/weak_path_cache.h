// Process-wide caches keyed by path text: a map split into shards by key hash, each behind its own
// lock, and on top of it a cache of weak references that keeps nothing alive: once every holder has
// dropped a value, a lookup finds nothing and forgets the entry. Thread-safe; each call locks one
// shard for one lookup or insert.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vesk::revision {

template <class Value>
class ShardedMap {
 public:
  // Stores `value` under `key`; the value it replaces is released after the shard is unlocked.
  void insert(std::string_view key, Value value) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    auto [entry, inserted] = shard.entries.try_emplace(std::string(key), value);
    if (!inserted) std::swap(entry->second, value);
    lock.unlock();
  }

  // Calls `visit(entries, found)` with the shard of `key` locked.
  template <class F>
  auto with_entry(std::string_view key, F&& visit) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(std::string(key));
    return visit(shard.entries, found);
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Value> entries;
  };
  Shard& shard_of(std::string_view key) { return shards_[std::hash<std::string_view>()(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

template <class Stored>
class WeakPathCache {
 public:
  void insert(std::string_view path, const std::shared_ptr<Stored>& value) { entries_.insert(path, value); }

  std::shared_ptr<Stored> lookup(std::string_view path) {
    return entries_.with_entry(path, [](auto& entries, auto found) -> std::shared_ptr<Stored> {
      if (found == entries.end()) return nullptr;
      std::shared_ptr<Stored> value = found->second.lock();
      if (value == nullptr) entries.erase(found);
      return value;
    });
  }

 private:
  ShardedMap<std::weak_ptr<Stored>> entries_;
};

}  // namespace vesk::revision
