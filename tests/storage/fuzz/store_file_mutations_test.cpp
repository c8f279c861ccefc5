// Damaged files of the local stores: mutated bucket files of the content index and of the key-value
// store, "LVNO" level files and pack-file records are read back from disk. Every read gives a
// value or an error; a bucket that loads holds only records its index can reach, and a store
// opened over a damaged bucket still answers lookups, reads, verification and new writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/store_test_support.h"
#include "storage/pack/packstore.h"
#include "storage/write/support/content_reader.h"
#include "support/mutation_corpus.h"

namespace vesk::storage {
namespace {

using mutation::MutationCorpus;
using mutation::MutationPlan;
using testing::TempDir;

// Silences the warnings damaged files are meant to cause, for the length of a test.
class QuietLog {
 public:
  QuietLog() { base::set_log_sink(&drop); }
  ~QuietLog() { base::set_log_sink(nullptr); }

 private:
  // Static, so that its address is a plain function pointer that needs no QuietLog object to be
  // called.
  static void drop(uint32_t, std::string_view, std::string_view) {}
};

std::vector<uint8_t> bytes_of_file(const std::filesystem::path& path) { return testing::read_file(path); }

// Looks up the place of each record before inserting it, and does so anew every time because
// earlier inserts move the places. For a count of 3 the partition arguments run 0, 1, 0 while the
// third address arguments run 3, 10, 17.
ImmutableBucket immutable_bucket_of(uint32_t count) {
  ImmutableBucket bucket;
  for (uint32_t n = 0; n < count; ++n) {
    ImmutableStoreEntry record{testing::address_at(0, 0, 7 * n + 3, uint8_t(n)), testing::partition(uint8_t(n % 2)),
                               ImmutableData{.flags = 0x100000, .size_payload = 10 + n, .size_content = 10 + n,
                                             .pack_offset = 100 * n, .pack_file = 1, .last_access = n}};
    BucketLookup found = bucket_lookup(bucket, record.partition, record.address, 3);
    insert_record(bucket, found.insert_at, record);
  }
  return bucket;
}

// Used on records at equal positions of two buckets, so a file that kept the records but changed
// their order would fail too.
bool same_record(const ImmutableStoreEntry& a, const ImmutableStoreEntry& b) {
  return a.address == b.address && a.partition == b.partition && a.data == b.data;
}

// First proves that undamaged files of two versions, one of them also with no records, come back
// as written; those files then become the seeds. A damaged file may be refused, but if it loads,
// its index must fit its records and lookups must stay inside it.
TEST(StoredFormatMutations, ImmutableBucketFilesLoadOnlyReachableRecords) {
  QuietLog quiet;
  TempDir temp;
  const auto path = temp.path() / "index_00";
  std::vector<std::vector<uint8_t>> seeds;
  for (auto [count, version] : {std::pair{3u, 5u}, std::pair{1u, 4u}, std::pair{0u, 5u}}) {
    ImmutableBucket bucket = immutable_bucket_of(count);
    ASSERT_TRUE(write_bucket_file(bucket, version, path, false));
    auto read = read_bucket_file(path);
    ASSERT_TRUE(read) << describe(read.error());
    ASSERT_EQ(read->records.size(), count);
    EXPECT_EQ(read->sorted_index, bucket.sorted_index);
    EXPECT_EQ(read->version, version);
    for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(same_record(read->records[i], bucket.records[i]));
    seeds.push_back(bytes_of_file(path));
  }
  // Undamaged records that serve as the lookup keys for each damaged bucket, whatever that bucket
  // still holds.
  const ImmutableBucket keys = immutable_bucket_of(3);
  MutationPlan plan{.boundaries = {kBucketHeaderSize, kBucketHeaderSize + 4 * 3, kImmutableRecordBytes, 96},
                    .random_count = 1000};
  MutationCorpus(seeds, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    testing::write_file(path, bytes);
    auto read = read_bucket_file(path);
    if (!read) return;
    // A fatal check inside the lambda leaves only this call of it, not the test body around it.
    ASSERT_EQ(read->records.size(), read->sorted_index.size()) << what;
    // Moves the vectors out of `read`, so everything below has to use `bucket`.
    ImmutableBucket bucket{std::move(read->records), std::move(read->sorted_index), true};
    // A set as large as the record list, with its largest element below that size, means the index
    // names each record exactly once. With 3 records, an index of 0, 2, 2 fails on the set size
    // (2), and 0, 1, 3 fails on the largest element.
    std::set<uint32_t> seen(bucket.sorted_index.begin(), bucket.sorted_index.end());
    EXPECT_EQ(seen.size(), bucket.records.size()) << what;
    if (!seen.empty()) {
      EXPECT_LT(*seen.rbegin(), bucket.records.size()) << what;
    }
    for (const ImmutableStoreEntry& key : keys.records) {
      for (uint32_t mode : {1u, 2u, 3u}) {
        BucketLookup found = bucket_lookup(bucket, key.partition, key.address, mode);
        // An insert place may equal the index size, which means appending at the end; the position
        // of a match must name an existing element, hence the strict bound below.
        EXPECT_LE(found.insert_at, bucket.sorted_index.size()) << what;
        if (found.match != QueryMatch::MatchNone) {
          EXPECT_LT(found.position, bucket.sorted_index.size()) << what;
        }
      }
    }
  });
}

// Entries stay in the order they are made, while `index` holds their positions in lookup order.
// Entry n lands at position n of `entries`, so n itself is what goes into the index, at the place
// the lookup gave before the entry was added.
MutableBucket mutable_bucket_of(uint32_t count) {
  MutableBucket bucket;
  for (uint32_t n = 0; n < count; ++n) {
    MutableEntry entry;
    entry.partition[0] = uint8_t(n);
    entry.key[0] = uint8_t(0x40 + 3 * n);
    entry.key[2] = 1;
    entry.value.fill(uint8_t(n + 1));
    MutableLookup found = lookup_mutable_entry(bucket, entry.key, entry.partition);
    bucket.entries.push_back(entry);
    bucket.index.insert(bucket.index.begin() + ptrdiff_t(found.insert_at), n);
  }
  return bucket;
}

TEST(StoredFormatMutations, KeyValueBucketFilesLoadOnlyReachableEntries) {
  TempDir temp;
  const auto path = temp.path() / "index_00";
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t count : {3u, 1u}) {
    MutableBucket bucket = mutable_bucket_of(count);
    ASSERT_TRUE(write_mutable_bucket_file(bucket, kMutableFormatVersion, path, false));
    auto read = read_mutable_bucket_file(path);
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(read->index, bucket.index);
    ASSERT_EQ(read->entries.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(read->entries[i].key, bucket.entries[i].key);
      EXPECT_EQ(read->entries[i].value, bucket.entries[i].value);
    }
    seeds.push_back(bytes_of_file(path));
  }
  const MutableBucket keys = mutable_bucket_of(3);
  MutationPlan plan{.boundaries = {16, 16 + 4 * 3, kMutableRecordBytes, 80}, .random_count = 1000};
  MutationCorpus(seeds, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    testing::write_file(path, bytes);
    auto read = read_mutable_bucket_file(path);
    if (!read) return;
    ASSERT_EQ(read->entries.size(), read->index.size()) << what;
    // The same test for a complete index as for the content buckets: no position twice, none past
    // the last entry.
    std::set<uint32_t> seen(read->index.begin(), read->index.end());
    EXPECT_EQ(seen.size(), read->entries.size()) << what;
    if (!seen.empty()) {
      EXPECT_LT(*seen.rbegin(), read->entries.size()) << what;
    }
    for (const MutableEntry& key : keys.entries) {
      // The key may be gone from a damaged bucket, so the lookup need not find it; only the insert
      // place is held to the index.
      MutableLookup found = lookup_mutable_entry(*read, key.key, key.partition);
      EXPECT_LE(found.insert_at, read->index.size()) << what;
    }
  });
}

TEST(StoredFormatMutations, LevelFilesGiveOnlyLevelsOfTheLadder) {
  TempDir temp;
  const auto path = temp.path() / "level";
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t level : {1u, 32u, 256u}) {
    ASSERT_TRUE(write_level_header(path, level, false));
    auto read = read_level_header(path);
    ASSERT_TRUE(read && *read) << testing::outcome(read);
    EXPECT_EQ(**read, level);
    seeds.push_back(bytes_of_file(path));
  }
  MutationPlan plan{.boundaries = {kLevelHeaderSize, 4, 8, 12}, .random_count = 300};
  MutationCorpus(seeds, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    testing::write_file(path, bytes);
    auto read = read_level_header(path);
    // Two layers: the read can fail, or succeed without giving a level. Both are accepted for a
    // damaged file, and only a level that is really given has to pass the check.
    if (read && *read) {
      EXPECT_TRUE(is_valid_level(**read)) << what;
    }
  });
}

// A pack record as an index gives it: file number, offset, size.
std::vector<uint8_t> pack_record(PackLocation at, uint32_t size) {
  // Three little-endian 32-bit numbers. File 1, offset 100 and size 150 give 01 00 00 00, 64 00 00
  // 00, 96 00 00 00 in hex.
  std::vector<uint8_t> bytes(12);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = uint8_t(at.file >> (8 * i));
    bytes[4 + i] = uint8_t(at.offset >> (8 * i));
    bytes[8 + i] = uint8_t(size >> (8 * i));
  }
  return bytes;
}

// Bytes past the end count as zero, since a mutation may shorten the record: one cut to 9 bytes
// that ends in 0x96 still gives size 150. The cast before the shift keeps a high byte from being
// shifted into the sign bit of an int.
uint32_t load_le(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
  return value;
}

TEST(StoredFormatMutations, PackRecordsReadOnlyTheBytesTheFileHolds) {
  TempDir temp;
  for (bool in_memory : {false, true}) {
    Packstore packs(in_memory ? std::nullopt : std::optional(temp.path() / "pack"), 1, nullptr);
    // Mirrors what the pack file should hold. The payloads of 100, 150 and 200 bytes must land
    // back to back at offsets 0, 100 and 250, which makes 450 bytes in total.
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t n = 0; n < 3; ++n) {
      auto payload = testing::random_content(100 + 50 * n, n);
      auto at = packs.append(payload);
      ASSERT_TRUE(at) << testing::outcome(at);
      ASSERT_EQ(at->offset, file.size());
      file.insert(file.end(), payload.begin(), payload.end());
      seeds.push_back(pack_record(*at, uint32_t(payload.size())));
      auto read = packs.read(at->file, at->offset, uint32_t(payload.size()));
      ASSERT_TRUE(read) << testing::outcome(read);
      EXPECT_EQ(*read, payload);
    }
    MutationPlan plan{.boundaries = {file.size(), 100, 150}, .random_count = 1000};
    MutationCorpus(seeds, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
      const uint32_t number = load_le(bytes, 0);
      const uint32_t offset = load_le(bytes, 4);
      const uint32_t size = load_le(bytes, 8);
      auto read = packs.read(number, offset, size);
      if (!read) return;
      ASSERT_EQ(read->size(), size) << what;
      // An empty read touches no bytes, so its file number and offset are not held to anything.
      if (size == 0) return;
      ASSERT_EQ(number, 1u) << what;
      // Widened before adding, because offset 0xFFFFFFFF plus size 1 would wrap to 0 in 32 bits
      // and pass. Fatal, so that the comparison below cannot run past the end of `file`.
      ASSERT_LE(uint64_t(offset) + size, file.size()) << what;
      EXPECT_TRUE(std::equal(read->begin(), read->end(), file.begin() + offset)) << what;
    });
  }
}

// A record naming more bytes than its pack file holds once made the reader allocate and zero the
// whole claimed size (up to 4 GiB) before the read failed.
TEST(StoredFormatMutations, APackRecordLargerThanItsFileIsRefusedBeforeAnyAllocation) {
  TempDir temp;
  Packstore packs(temp.path() / "pack", 1, nullptr);
  auto at = packs.append(testing::bytes_of("payload"));
  ASSERT_TRUE(at);
  // Around a 7-byte payload: a huge size, one byte too many, a start exactly at the end, and an
  // offset whose sum with the size wraps to 0 in 32 bits.
  for (auto [offset, size] : {std::pair{0u, 0xFFFFFFFFu}, std::pair{0u, 8u}, std::pair{7u, 1u},
                              std::pair{0xFFFFFFFFu, 1u}}) {
    auto read = packs.read(at->file, offset, size);
    ASSERT_FALSE(read) << offset << "+" << size;
    // Checks the text as well, so that a read failing for some other reason does not count as the
    // refusal meant here.
    EXPECT_NE(testing::outcome(read).find("boundary violation"), std::string::npos) << testing::outcome(read);
  }
}

// Contents whose addresses share their first byte, so that their records meet in one bucket.
std::vector<std::vector<uint8_t>> contents_in_one_group(size_t count) {
  std::vector<std::vector<uint8_t>> found;
  std::optional<uint8_t> group;
  for (uint32_t n = 0; found.size() < count; ++n) {
    auto content = testing::random_content(40 + n % 200, n);
    // Taken before the content is moved into `found`. The first content sets the group, and later
    // ones are kept only if their address starts with the same byte, so the loop tries many more
    // contents than it returns.
    const uint8_t first = testing::address_of(content).address.bytes[0];
    if (!group) group = first;
    if (first == *group) found.push_back(std::move(content));
  }
  return found;
}

// Flags of 0 and two equal sizes: the payload is the content itself.
Fragment raw_header(std::span<const uint8_t> content) {
  return Fragment{0, uint32_t(content.size()), content.size()};
}

// A store on disk holding four raw fragments whose records share one bucket file.
class ReopenedStoreMutations : public ::testing::Test {
 protected:
  // Flushes before searching, because the bucket file is looked up on disk. The store is local and
  // its pointer is gone when this returns; each test then opens its own store over the bytes it
  // has written.
  void SetUp() override {
    auto store = open();
    ASSERT_TRUE(store);
    for (const auto& content : contents_) {
      ASSERT_TRUE(store->put_now(testing::partition(1), testing::address_of(content), raw_header(content), content,
                                 false));
    }
    ASSERT_TRUE(store->flush_now(false));
    bucket_file_ = fullest_bucket_file();
    ASSERT_FALSE(bucket_file_.empty());
    seed_ = bytes_of_file(bucket_file_);
    // Proves that all four records lie in this one file, which `record_field` relies on when it
    // computes offsets.
    ASSERT_EQ(seed_.size(), kBucketHeaderSize + kImmutableRecordBytes * contents_.size());
  }

  std::filesystem::path root() const { return temp_.path() / "immutable"; }
  std::shared_ptr<LocalImmutableStore> open() {
    auto store = LocalImmutableStore::open(testing::content_store_at(root()));
    // The error is read only when the check fails, as the streamed part is not evaluated
    // otherwise. Callers get null in that case and must test for it before use.
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  // Where field `at` of record `record` lies in the bucket file.
  size_t record_field(size_t record, size_t at) const {
    // After the header come 4 index bytes per record, then 96 bytes per record. With four records,
    // field 68 of record 0 lies 16 + 0 + 68 = 84 bytes past the header.
    return kBucketHeaderSize + 4 * contents_.size() + 96 * record + at;
  }

  // Declared before `temp_` and so destroyed after it, which keeps the log silent until the
  // directory object is gone.
  QuietLog quiet_;
  TempDir temp_;
  const std::vector<std::vector<uint8_t>> contents_ = contents_in_one_group(4);
  std::filesystem::path bucket_file_;
  std::vector<uint8_t> seed_;

 private:
  // The bucket file holding the most records.
  std::filesystem::path fullest_bucket_file() const {
    std::filesystem::path fullest;
    uintmax_t size = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "index")) {
      // File size stands in for the record count. Starting from 0 skips empty files, and on a tie
      // the first one found stays; with no match the path stays empty, which SetUp checks.
      if (!entry.path().filename().string().starts_with("index_") || entry.file_size() <= size) continue;
      fullest = entry.path();
      size = entry.file_size();
    }
    return fullest;
  }
};

TEST_F(ReopenedStoreMutations, AStoreOverADamagedBucketStillAnswersEveryCall) {
  const auto extra = testing::random_content(77, 1234);
  MutationPlan plan{.boundaries = {kBucketHeaderSize, kBucketHeaderSize + 4 * contents_.size(), kImmutableRecordBytes},
                    .random_count = 100,
                    .max_field_positions = 12};
  MutationCorpus({seed_}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    // Written before the store is opened, so that the store meets the damaged file. The store of
    // the previous call has already gone out of scope.
    testing::write_file(bucket_file_, bytes);
    auto store = open();
    ASSERT_TRUE(store) << what;
    // Damage may cost any of these records, so a miss is accepted and only the size of a returned
    // payload is bounded. The new write below, in another partition, must succeed regardless.
    for (const auto& content : contents_) {
      const AddressWithId address = testing::address_of(content);
      (void)store->query_now(testing::partition(1), address, QueryMatch::MatchFull);
      if (auto got = store->get_now(testing::partition(1), address, QueryMatch::MatchHash); got) {
        EXPECT_LE(got->payload.size(), FRAGMENT_SIZE_THRESHOLD) << what;
      }
    }
    ASSERT_TRUE(store->put_now(testing::partition(2), testing::address_of(extra), raw_header(extra), extra, false))
        << what;
    EXPECT_TRUE(store->flush_now(false)) << what;
  });
}

// Verification reads every record's payload; a record claiming more than its pack file holds once
// made it allocate and zero the claimed size (up to 4 GiB) first.
TEST_F(ReopenedStoreMutations, VerificationDropsRecordsThatPointPastTheirPackFile) {
  struct Case {
    const char* name;
    size_t at;  // field of record 0
    uint32_t value;
  };
  const Case cases[] = {
      {"payload size 4 GiB - 1", 68, 0xFFFFFFFF},
      {"offset past the file end", 80, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    // Starts from the undamaged bytes, so each case has exactly one changed field.
    std::vector<uint8_t> bytes = seed_;
    for (int i = 0; i < 4; ++i) bytes[record_field(0, c.at) + i] = uint8_t(c.value >> (8 * i));
    testing::write_file(bucket_file_, bytes);
    auto store = open();
    ASSERT_TRUE(store) << c.name;
    store->verify_now(true);
    size_t held = 0;
    for (const auto& content : contents_) {
      auto got = store->get_now(testing::partition(1), testing::address_of(content), QueryMatch::MatchFull);
      if (got && got->payload == content) ++held;
    }
    // Record 0 follows the order in the file, not that of `contents_`, so the test counts
    // survivors instead of naming the lost one. Exactly three must remain: four would mean the
    // damaged record still reads back, two that an intact one was lost.
    EXPECT_EQ(held, contents_.size() - 1) << c.name;
  }
}

}  // namespace
}  // namespace vesk::storage
