// The rules of eviction, which keeps a content store under its record capacity by dropping the
// least recently used index records bucket by bucket: each bucket's share of the capacity, which
// records may go, and the choice of the oldest ones. Pure functions over one bucket; the caller holds
// the bucket's lock (read for counting and choosing, write for dropping).
#pragma once

#include <cstdint>
#include <optional>

#include "storage/local/immutable_bucket.h"
#include "storage/local/immutable_store.h"

namespace vesk::storage {

// The capacity below which the evictor loop never aims.
inline constexpr uint64_t kMinEvictorCapacity = 1048576;

struct EvictionPolicy {
  // Only records the server also holds may go.
  bool remote_held_only = true;
};

// A repository's own store may hold the only copy of content not yet on its server, so there only
// records marked as held by the server may go; a shared store drops any record unless its settings
// restrict eviction to those marked ones.
EvictionPolicy eviction_policy(const ImmutableStoreSettings& settings);

bool is_eviction_candidate(const ImmutableData& data, EvictionPolicy policy);

// max_capacity × percent ÷ (25,600 × bucket_count), saturating, the division last.
uint64_t bucket_eviction_target(uint64_t max_capacity, uint64_t percent, uint64_t bucket_count);

// The capacity the evictor loop enforces for a configured `max_capacity`.
uint64_t evictor_capacity(uint64_t max_capacity);

uint64_t count_eviction_candidates(ImmutableBucket& bucket, EvictionPolicy policy);

// The largest `last_access` among the `excess` oldest candidates; none when `excess` is 0 or the
// bucket has no candidate.
std::optional<uint64_t> eviction_cutoff(ImmutableBucket& bucket, EvictionPolicy policy, uint64_t excess);

// Drops every candidate whose `last_access` is at or below `cutoff` (ties included) and rebuilds
// the bucket in key order; returns how many records went.
uint64_t drop_evicted_records(ImmutableBucket& bucket, EvictionPolicy policy, uint64_t cutoff);

}  // namespace vesk::storage
