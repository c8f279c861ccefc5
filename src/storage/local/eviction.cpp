/*
 * Chooses and removes the least recently used records of one bucket. Candidates counted beyond the
 * bucket's target form the excess, the excess yields a cutoff time, and records up to that time
 * are dropped. The same policy has to be used in all three steps.
 */
#include "storage/local/eviction.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <queue>
#include <vector>

namespace vesk::storage {
namespace {

// Lookups may record an access time under the read lock while the bucket is being counted.
uint64_t last_access_of(ImmutableStoreEntry& record) {
  return std::atomic_ref<uint64_t>(record.data.last_access).load(std::memory_order_acquire);
}

}  // namespace

EvictionPolicy eviction_policy(const ImmutableStoreSettings& settings) {
  return EvictionPolicy{.remote_held_only = settings.evict_state_bit_only || !settings.shared_store};
}

bool is_eviction_candidate(const ImmutableData& data, EvictionPolicy policy) {
  return !policy.remote_held_only || (data.flags & kEntryRemoteHeld) != 0;
}

uint64_t bucket_eviction_target(uint64_t max_capacity, uint64_t percent, uint64_t bucket_count) {
  // The product needs 128 bits. For example, capacity 2560000 at 50 percent over 10 buckets gives
  // 128000000 / 256000 = 500.
  unsigned __int128 share = static_cast<unsigned __int128>(max_capacity) * percent;
  unsigned __int128 target = share / (static_cast<unsigned __int128>(25600) * std::max<uint64_t>(bucket_count, 1));
  return target > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(target);
}

uint64_t evictor_capacity(uint64_t max_capacity) { return std::max(max_capacity, kMinEvictorCapacity); }

uint64_t count_eviction_candidates(ImmutableBucket& bucket, EvictionPolicy policy) {
  uint64_t count = 0;
  for (const ImmutableStoreEntry& record : bucket.records) count += is_eviction_candidate(record.data, policy) ? 1 : 0;
  return count;
}

std::optional<uint64_t> eviction_cutoff(ImmutableBucket& bucket, EvictionPolicy policy, uint64_t excess) {
  if (excess == 0) return std::nullopt;
  // A max-heap of the smallest times seen, at most excess of them, whose top is the cutoff. With
  // times 5, 9, 2, 7 and excess 2, the 2 replaces the 9, the 7 is ignored and the cutoff is 5.
  // With fewer candidates than excess, the newest time is returned and all of them qualify.
  std::priority_queue<uint64_t> oldest;
  for (uint32_t index : bucket.sorted_index) {
    ImmutableStoreEntry& record = bucket.records[index];
    if (!is_eviction_candidate(record.data, policy)) continue;
    uint64_t accessed = last_access_of(record);
    if (oldest.size() < excess) {
      oldest.push(accessed);
    } else if (accessed < oldest.top()) {
      oldest.pop();
      oldest.push(accessed);
    }
  }
  if (oldest.empty()) return std::nullopt;
  return oldest.top();
}

uint64_t drop_evicted_records(ImmutableBucket& bucket, EvictionPolicy policy, uint64_t cutoff) {
  return remove_records(bucket, [&](const ImmutableStoreEntry& record) {
    // The bound is inclusive, so ties can remove more than the excess: times 4, 4, 4 with excess 1
    // lose all three.
    return is_eviction_candidate(record.data, policy) && record.data.last_access <= cutoff;
  });
}

}  // namespace vesk::storage
