// A process-wide table of shared records named by 64-bit ids (storage handles, revision trees): ids
// come from the table's own counter, 1, 2, ... and never 0; they are spread over shards by a hash
// keyed per process, so that lookups of different ids rarely meet on one lock. Each operation holds
// one shard's lock for the map work alone. Safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::api {

template <class T>
class IdTable {
 public:
  using Ref = std::shared_ptr<T>;

  IdTable() : key_(std::random_device{}() | 1) {}

  // Stores `record` under the next id and returns it. An id still present (only after the counter
  // wrapped) has its record replaced; the replaced one is released outside the lock.
  uint64_t insert(Ref record) {
    uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) id = next_id_.fetch_add(1, std::memory_order_relaxed);
    Ref replaced;
    {
      Shard& shard = shard_of(id);
      std::unique_lock guard(shard.lock);
      replaced = std::exchange(shard.records[id], std::move(record));
    }
    return id;
  }

  // The record of `id`; null for 0 and for ids not in the table.
  Ref find(uint64_t id) {
    if (id == 0) return nullptr;
    Shard& shard = shard_of(id);
    std::shared_lock guard(shard.lock);
    auto found = shard.records.find(id);
    return found == shard.records.end() ? nullptr : found->second;
  }

  // Takes the record of `id` out; null for 0 and for ids not in the table.
  Ref remove(uint64_t id) {
    if (id == 0) return nullptr;
    Shard& shard = shard_of(id);
    std::unique_lock guard(shard.lock);
    auto found = shard.records.find(id);
    if (found == shard.records.end()) return nullptr;
    Ref record = std::move(found->second);
    shard.records.erase(found);
    return record;
  }

  std::vector<Ref> remove_all() {
    std::vector<Ref> records;
    for (Shard& shard : shards_) {
      std::unique_lock guard(shard.lock);
      for (auto& [id, record] : shard.records) records.push_back(std::move(record));
      shard.records.clear();
    }
    return records;
  }

  bool empty() {
    for (Shard& shard : shards_) {
      std::shared_lock guard(shard.lock);
      if (!shard.records.empty()) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kShardCount = 16;

  struct Shard {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, Ref> records;
  };

  Shard& shard_of(uint64_t id) {
    const uint64_t mixed = (id ^ key_) * 0x9E3779B97F4A7C15ull;
    return shards_[(mixed >> 32) % kShardCount];
  }

  const uint64_t key_;
  std::atomic<uint64_t> next_id_{1};
  std::array<Shard, kShardCount> shards_;
};

}  // namespace vesk::api
