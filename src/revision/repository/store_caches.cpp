#include "revision/repository/store_caches.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::revision {
namespace {

// A map split into shards by key hash, each behind its own lock.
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

// A weak cache that exists only from its first lookup on; never destroyed.
template <class Store>
class WeakCache {
 public:
  void insert(std::string_view path, const std::shared_ptr<Store>& store) {
    ShardedMap<std::weak_ptr<Store>>* table = table_.load(std::memory_order_acquire);
    if (table != nullptr) table->insert(path, store);
  }

  std::shared_ptr<Store> lookup(std::string_view path) {
    return table().with_entry(path, [](auto& entries, auto found) -> std::shared_ptr<Store> {
      if (found == entries.end()) return nullptr;
      std::shared_ptr<Store> store = found->second.lock();
      if (store == nullptr) entries.erase(found);
      return store;
    });
  }

 private:
  ShardedMap<std::weak_ptr<Store>>& table() {
    ShardedMap<std::weak_ptr<Store>>* table = table_.load(std::memory_order_acquire);
    if (table != nullptr) return *table;
    auto* made = new ShardedMap<std::weak_ptr<Store>>();
    if (table_.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *table;
  }

  std::atomic<ShardedMap<std::weak_ptr<Store>>*> table_{nullptr};
};

WeakCache<storage::LocalMutableStore>& mutable_cache() {
  static auto* cache = new WeakCache<storage::LocalMutableStore>();
  return *cache;
}

WeakCache<storage::ImmutableStore>& immutable_cache() {
  static auto* cache = new WeakCache<storage::ImmutableStore>();
  return *cache;
}

ShardedMap<std::shared_ptr<storage::ImmutableStore>>& memory_immutable_stores() {
  static auto* table = new ShardedMap<std::shared_ptr<storage::ImmutableStore>>();
  return *table;
}

ShardedMap<std::shared_ptr<storage::MutableStore>>& memory_mutable_stores() {
  static auto* table = new ShardedMap<std::shared_ptr<storage::MutableStore>>();
  return *table;
}

template <class Store>
std::shared_ptr<Store> strong_lookup(ShardedMap<std::shared_ptr<Store>>& table, std::string_view path) {
  return table.with_entry(path, [](auto& entries, auto found) -> std::shared_ptr<Store> {
    return found == entries.end() ? nullptr : found->second;
  });
}

}  // namespace

void cache_mutable_store(std::string_view path, const std::shared_ptr<storage::LocalMutableStore>& store) {
  mutable_cache().insert(path, store);
}

std::shared_ptr<storage::LocalMutableStore> cached_mutable_store(std::string_view path) {
  return mutable_cache().lookup(path);
}

void cache_immutable_store(std::string_view path, const std::shared_ptr<storage::ImmutableStore>& store) {
  immutable_cache().insert(path, store);
}

std::shared_ptr<storage::ImmutableStore> cached_immutable_store(std::string_view path) {
  return immutable_cache().lookup(path);
}

void cache_repository_stores(std::string_view path, std::shared_ptr<storage::ImmutableStore> immutable_store,
                             std::shared_ptr<storage::MutableStore> mutable_store) {
  memory_immutable_stores().insert(path, std::move(immutable_store));
  memory_mutable_stores().insert(path, std::move(mutable_store));
}

std::optional<StorePair> cached_repository_stores(std::string_view path) {
  auto immutable_store = strong_lookup(memory_immutable_stores(), path);
  if (immutable_store == nullptr) return std::nullopt;
  auto mutable_store = strong_lookup(memory_mutable_stores(), path);
  if (mutable_store == nullptr) return std::nullopt;
  return StorePair{std::move(immutable_store), std::move(mutable_store)};
}

}  // namespace vesk::revision
