// Writes a bucket file of chosen records into a store directory before the store is opened, so that
// tests control what eviction sees: which records exist, when each was last read, and whether the
// server is known to hold it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage::testing {

struct Seed {
  uint32_t n;  // the record's address is address_at(group, n, n)
  uint64_t last_access;
  bool remote_held;
};

inline AddressWithId seeded_address(uint8_t group, const Seed& seed) {
  return address_at(group, static_cast<uint8_t>(seed.n), seed.n);
}

// Lays out `group` at level 1 with one bucket file holding `seeds` under partition 1.
inline void seed_bucket(const std::filesystem::path& root, uint8_t group, const std::vector<Seed>& seeds) {
  ImmutableBucket bucket;
  for (const Seed& seed : seeds) {
    ImmutableStoreEntry record;
    record.address = seeded_address(group, seed);
    record.partition = partition(1);
    record.data = ImmutableData{.flags = seed.remote_held ? kEntryRemoteHeld : 0u,
                                .size_payload = 4,
                                .size_content = 4,
                                .last_access = seed.last_access};
    BucketLookup at = bucket_lookup(bucket, record.partition, record.address, 3);
    insert_record(bucket, at.insert_at, record);
  }
  auto directory = group_directory(root, group);
  std::filesystem::create_directories(directory);
  ASSERT_TRUE(write_level_marker(directory, 1, false));
  ASSERT_TRUE(write_bucket_file(bucket, 5, bucket_file_path(root, group, 0), false));
}

// `count` records read at 1000, 1001, ... in the order of their numbers.
inline std::vector<Seed> aging_seeds(uint32_t count, bool remote_held) {
  std::vector<Seed> all;
  for (uint32_t n = 0; n < count; ++n) all.push_back({n, 1000 + n, remote_held});
  return all;
}

}  // namespace vesk::storage::testing
