/*
 * Keeps four path-keyed tables, two weak and two strong, each built on first use behind its own
 * accessor function. The public functions pass the path on as given, so a store is found again
 * only by a caller that spells its path the way the inserting caller did. The in-memory halves sit
 * in separate tables and are joined into a pair at lookup.
 */
#include "revision/repository/store_caches.h"

#include "revision/repository/weak_path_cache.h"

namespace vesk::revision {
namespace {

// Allocated once and never deleted, so a task still running while the process's static objects are
// destroyed cannot reach a dead cache.
WeakPathCache<storage::LocalMutableStore>& mutable_cache() {
  static auto* cache = new WeakPathCache<storage::LocalMutableStore>();
  return *cache;
}

WeakPathCache<storage::ImmutableStore>& immutable_cache() {
  static auto* cache = new WeakPathCache<storage::ImmutableStore>();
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
  // The pointer is copied inside the callback, so the caller owns a reference of its own before a
  // later insert can release the one in the table.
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
  // For a path being cached the first time, a lookup that runs between the two inserts finds the
  // immutable half alone and reports nothing.
  if (mutable_store == nullptr) return std::nullopt;
  return StorePair{std::move(immutable_store), std::move(mutable_store)};
}

}  // namespace vesk::revision
