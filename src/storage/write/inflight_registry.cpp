/*
 * Holds two independent sharded tables, one for puts and one for fetches, that map a fragment key
 * to a completion signal. Entering a key inserts a fresh signal or returns the one already there;
 * finishing erases the entry under its shard's lock, then fires the signal. A put ends by an
 * explicit call with its key, a fetch through its claim.
 */
#include "storage/write/inflight_registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace vesk::storage {
namespace {

struct KeyHash {
  size_t operator()(const FragmentKey& key) const {
    size_t hash;
    // The content address is uniformly distributed: its first bytes make a good hash.
    std::memcpy(&hash, key.data() + 16, sizeof(hash));
    return hash;
  }
};

class Registry {
 public:
  static constexpr size_t kShards = 64;

  InflightRegistration enter(const FragmentKey& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto [it, inserted] = shard.entries.try_emplace(key);
    if (!inserted) return InFlight{it->second};
    // try_emplace left a null pointer here; it is filled before the lock is released, so no other
    // caller sees an entry without a signal.
    it->second = std::make_shared<Signal>();
    return Registered{key};
  }

  void finish(const FragmentKey& key) {
    std::shared_ptr<Signal> done;
    {
      Shard& shard = shard_of(key);
      std::lock_guard lock(shard.mutex);
      auto it = shard.entries.find(key);
      if (it == shard.entries.end()) return;
      // Taken out before the erase so that the signal outlives its entry and fires with the shard
      // unlocked: a woken waiter can register the key again at once.
      done = std::move(it->second);
      shard.entries.erase(it);
    }
    done->fire();
  }

  std::shared_ptr<Signal> find(const FragmentKey& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(key);
    return it == shard.entries.end() ? nullptr : it->second;
  }

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<FragmentKey, std::shared_ptr<Signal>, KeyHash> entries;
  };

  // A hash of 130 selects shard 130 % 64 = 2. Keys that differ only in partition or id share a
  // shard but stay separate entries.
  Shard& shard_of(const FragmentKey& key) { return shards_[KeyHash{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

Registry& registry() {
  // Never deleted, so a call during static destruction still finds the table.
  static auto* instance = new Registry();
  return *instance;
}

Registry& fetch_registry() {
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

FragmentKey fragment_key(const PartitionId& partition, const AddressWithId& address) {
  // Layout: partition from byte 0, address from 16, id from 48.
  FragmentKey key{};
  std::copy(partition.begin(), partition.end(), key.begin());
  std::copy(address.address.bytes.begin(), address.address.bytes.end(), key.begin() + 16);
  std::copy(address.id.bytes.begin(), address.id.bytes.end(), key.begin() + 48);
  return key;
}

InflightRegistration register_inflight_put(const PartitionId& partition, const AddressWithId& address) {
  return registry().enter(fragment_key(partition, address));
}

void finish_inflight_put(const FragmentKey& key) { registry().finish(key); }

std::shared_ptr<Signal> find_inflight_put(const PartitionId& partition, const AddressWithId& address) {
  return registry().find(fragment_key(partition, address));
}

FetchClaim& FetchClaim::operator=(FetchClaim&& other) noexcept {
  if (this == &other) return *this;
  // Ends the claim held so far, which would otherwise leave its entry behind and its waiters
  // asleep.
  release();
  key_ = other.key_;
  held_ = std::exchange(other.held_, false);
  return *this;
}

void FetchClaim::release() {
  // Clearing the flag first makes a repeated release harmless: it cannot remove an entry
  // registered later under the same key.
  if (!std::exchange(held_, false)) return;
  fetch_registry().finish(key_);
}

std::variant<FetchClaim, InFlight> register_inflight_fetch(const PartitionId& partition, const AddressWithId& address) {
  InflightRegistration registration = fetch_registry().enter(fragment_key(partition, address));
  if (InFlight* running = std::get_if<InFlight>(&registration)) return std::move(*running);
  return FetchClaim(std::get<Registered>(registration).key);
}

std::shared_ptr<Signal> find_inflight_fetch(const PartitionId& partition, const AddressWithId& address) {
  return fetch_registry().find(fragment_key(partition, address));
}

}  // namespace vesk::storage
