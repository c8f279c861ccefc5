// A bucket file of the content store's index, read back from disk: a file that loads holds only
// records its sorted index reaches, each once, and every kind of lookup stays within the bucket.
// The keys looked up are the records' own and the input's first record with its bytes changed.
#include <set>

#include "fuzz_input.h"
#include "scratch_directory.h"
#include "storage/local/immutable_bucket.h"

using namespace vesk::storage;

namespace {

void check_lookups(const ImmutableBucket& bucket, const ImmutableStoreEntry& key) {
  for (uint32_t mode : {1u, 2u, 3u}) {
    const BucketLookup found = bucket_lookup(bucket, key.partition, key.address, mode);
    VESK_FUZZ_CHECK(found.insert_at <= bucket.sorted_index.size());
    if (found.match != QueryMatch::MatchNone) VESK_FUZZ_CHECK(found.position < bucket.sorted_index.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk::fuzz::ScratchDirectory scratch;
  const auto path = scratch.write("index_00", std::span(data, size));
  auto read = read_bucket_file(path);
  scratch.clear();
  if (!read) return 0;
  VESK_FUZZ_CHECK(read->records.size() == read->sorted_index.size());
  ImmutableBucket bucket{std::move(read->records), std::move(read->sorted_index), true};
  const std::set<uint32_t> seen(bucket.sorted_index.begin(), bucket.sorted_index.end());
  VESK_FUZZ_CHECK(seen.size() == bucket.records.size());
  if (!seen.empty()) VESK_FUZZ_CHECK(*seen.rbegin() < bucket.records.size());
  for (const ImmutableStoreEntry& record : bucket.records) check_lookups(bucket, record);
  if (!bucket.records.empty()) {
    ImmutableStoreEntry changed = bucket.records.front();
    changed.address.address.bytes[31] ^= 0x5A;
    check_lookups(bucket, changed);
    insert_record(bucket, bucket_lookup(bucket, changed.partition, changed.address, 3).insert_at, changed);
    VESK_FUZZ_CHECK(bucket.records.size() == bucket.sorted_index.size());
  }
  return 0;
}
