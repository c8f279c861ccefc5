// A map shared by the tasks of a connection: every operation takes the map's reader-writer lock for
// the map work alone, so no lock is ever held across a suspension point. Values are copied out
// (they are shared handles). Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vesk::transport {

template <class K, class V>
class ConcurrentMap {
 public:
  std::optional<V> find(const K& key) const {
    std::shared_lock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Inserts or replaces; the replaced value is handed back so that it is released outside the lock.
  std::optional<V> insert(K key, V value) {
    std::optional<V> replaced;
    std::unique_lock guard(lock_);
    auto [it, inserted] = entries_.try_emplace(std::move(key), value);
    if (!inserted) replaced = std::exchange(it->second, std::move(value));
    return replaced;
  }

  // Removes the key's entry and hands back its value.
  std::optional<V> take(const K& key) {
    std::unique_lock guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    entries_.erase(it);
    return value;
  }

  // Runs `decide` on the key's slot (empty when absent) under the write lock; what it leaves in the
  // slot is stored (an empty slot removes the entry). `decide` must not suspend or block.
  template <class Decide>
  auto update(const K& key, Decide&& decide) {
    std::unique_lock guard(lock_);
    std::optional<V> slot;
    auto it = entries_.find(key);
    if (it != entries_.end()) slot = it->second;
    auto result = std::forward<Decide>(decide)(slot);
    if (slot) {
      entries_.insert_or_assign(key, std::move(*slot));
    } else if (it != entries_.end()) {
      entries_.erase(it);
    }
    return result;
  }

  // Empties the map; the values are handed back so that they are released outside the lock.
  std::vector<V> take_all() {
    std::vector<V> values;
    std::unique_lock guard(lock_);
    values.reserve(entries_.size());
    for (auto& [key, value] : entries_) values.push_back(std::move(value));
    entries_.clear();
    return values;
  }

  size_t size() const {
    std::shared_lock guard(lock_);
    return entries_.size();
  }

  bool contains(const K& key) const {
    std::shared_lock guard(lock_);
    return entries_.contains(key);
  }

 private:
  mutable std::shared_mutex lock_;
  std::map<K, V> entries_;
};

}  // namespace vesk::transport
