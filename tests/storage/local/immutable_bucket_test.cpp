/*
 * Checks a bucket both as a sorted structure in memory and as a file. Buckets are mostly built by
 * looking up the place for a record and inserting it there, so the code under test keeps its own
 * order; damaged or unusual files are written byte by byte instead. Lookups report a position in
 * the sorted index, and the records are reached through that index. The file tests then follow one
 * rule: a missing, empty or damaged file reads as an empty bucket, while a file of a newer version
 * is an error and stays untouched.
 */
#include "storage/local/immutable_bucket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "storage/local/store_log.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::address_at;
using testing::partition;

// Inserts the records one at a time in the order given, which need not be sorted. Each lookup has
// to run on the bucket as the previous insert left it, because `insert_at` is a place in the
// current order. Mode 3 is the strictest mode, so the place found takes partition and id into
// account as well as the address.
ImmutableBucket bucket_of(std::vector<ImmutableStoreEntry> records) {
  ImmutableBucket bucket;
  for (const auto& record : records) {
    BucketLookup found = bucket_lookup(bucket, record.partition, record.address, 3);
    insert_record(bucket, found.insert_at, record);
  }
  return bucket;
}

// `n` goes into both the address and the payload size, so two entries with the same `n` look like
// the same content held under different partitions or ids.
ImmutableStoreEntry entry(uint32_t n, uint8_t part, uint8_t id, uint32_t flags = 0) {
  return {address_at(0, 0, n, id), partition(part), ImmutableData{.flags = flags, .size_payload = n}};
}

// Lays out a bucket file by hand: a 16-byte header, then 4 bytes of index for each record, then 96
// zero bytes for each record. `count` is what the header claims and `records` is what the file has
// room for, so a test can make the two disagree. Without an `index` the order is 0, 1, 2 and so
// on.
std::vector<uint8_t> bucket_bytes(uint32_t version, uint32_t count, size_t records, std::vector<uint32_t> index = {}) {
  std::vector<uint8_t> bytes(16 + 100 * records, 0);
  uint32_t header[4] = {version, 0, count, 0};
  std::memcpy(bytes.data(), header, 16);
  if (index.empty()) {
    for (uint32_t i = 0; i < records; ++i) index.push_back(i);
  }
  // With no records the default index is still empty and there is nothing to copy. The minimum
  // keeps a longer index from running into the record area.
  if (!index.empty()) {
    std::memcpy(bytes.data() + 16, index.data(), 4 * std::min(index.size(), records));
  }
  return bytes;
}

// Runs lookups in each mode against a bucket that was filled out of order, and checks the kind of
// match, the place for an insert and the record met.
TEST(ImmutableBucket, LookupByMode) {
  // Content 1 under partitions 1 and 3 (ids 0 and 2), content 2 under partition 2.
  ImmutableBucket bucket = bucket_of({entry(1, 3, 0), entry(2, 2, 0), entry(1, 1, 2), entry(1, 1, 0)});
  // The sorted order is address, partition, id: (1,1,0), (1,1,2), (1,3,0), (2,2,0). Looking for
  // (1,1,1) therefore belongs at 1, between the two ids of partition 1, and (1,2,0) at 2, between
  // partitions 1 and 3. Content 3 goes past the end at 4 and content 0 to the front.
  struct Case {
    uint32_t n;
    uint8_t part, id;
    uint32_t mode;
    QueryMatch expected;
    size_t insert_at;
  } cases[] = {
      {1, 1, 0, 3, QueryMatch::MatchFull, 0},
      {1, 1, 1, 3, QueryMatch::MatchPartition, 1},
      {1, 2, 0, 3, QueryMatch::MatchHash, 2},
      {1, 2, 0, 2, QueryMatch::MatchHash, 2},
      {1, 3, 9, 2, QueryMatch::MatchPartition, 3},
      {1, 9, 9, 1, QueryMatch::MatchHash, 1},
      {3, 0, 0, 3, QueryMatch::MatchNone, 4},
      {0, 0, 0, 2, QueryMatch::MatchNone, 0},
  };
  for (const Case& c : cases) {
    BucketLookup found = bucket_lookup(bucket, partition(c.part), address_at(0, 0, c.n, c.id), c.mode);
    EXPECT_EQ(found.match, c.expected) << c.n << "/" << int(c.part) << "/" << int(c.id) << " mode " << c.mode;
    // The insert place is compared for full lookups only, the mode inserts use; in rows of a lower
    // mode that column is not checked.
    if (c.mode == 3) {
      EXPECT_EQ(found.insert_at, c.insert_at) << c.n << "/" << int(c.part) << "/" << int(c.id);
    }
    // `position` counts in `sorted_index`, not in `records`, and it is used only when something
    // matched. A weaker match may land on another partition or id, so just the address is
    // compared.
    if (found.match != QueryMatch::MatchNone) {
      const auto& met = bucket.records[bucket.sorted_index[found.position]];
      EXPECT_EQ(met.address.address, address_at(0, 0, c.n).address);
    }
  }
}

// Two partitions hold content 5 and the lookup asks for a third one. Either record is a correct
// answer, so the flags 11 and 22 only tell that the record met is one of those two and not the one
// of content 6.
TEST(ImmutableBucket, HashMatchReportsARecordOfThatAddress) {
  ImmutableBucket bucket = bucket_of({entry(5, 1, 0, 11), entry(5, 2, 0, 22), entry(6, 1, 0)});
  BucketLookup found = bucket_lookup(bucket, partition(9), address_at(0, 0, 5), 3);
  ASSERT_EQ(found.match, QueryMatch::MatchHash);
  uint32_t flags = bucket.records[bucket.sorted_index[found.position]].data.flags;
  EXPECT_TRUE(flags == 11 || flags == 22);
}

// Addresses that share their first eight bytes in clusters of three, so that searches tie on the
// key column and go on to the records' own bytes.
AddressWithId clustered_address(uint32_t n) {
  // For n = 3, 4 and 5 byte 7 is 1 and byte 20 is 0, 1 and 2: equal in the first eight bytes,
  // different further on.
  AddressWithId address;
  address.address.bytes[7] = static_cast<uint8_t>(n / 3);
  address.address.bytes[20] = static_cast<uint8_t>(n % 3);
  address.id.bytes[0] = static_cast<uint8_t>(n % 2);
  return address;
}

// The key column is an aid to the search only: a bucket searched through it finds what the same
// bucket finds through its records, for every mode, after each way its key order is set.
TEST(ImmutableBucket, KeyColumnSearchesFindWhatTheRecordsFind) {
  std::vector<ImmutableStoreEntry> records;
  // 37 and 60 share no factor, so `(n * 37) % 60` visits each of 0 to 59 once, in scattered order.
  // The partitions 0 to 2 get twenty records each.
  for (uint32_t n = 0; n < 60; ++n) {
    records.push_back({clustered_address((n * 37) % 60), partition(static_cast<uint8_t>(n % 3)), {}});
  }
  auto expect_same_searches = [](const ImmutableBucket& bucket, const char* what) {
    // A key column shorter than the index would leave part of the order without keys. A failed
    // assertion here leaves the lambda only, and the test goes on to its next step.
    ASSERT_EQ(bucket.sorted_keys.size(), bucket.sorted_index.size()) << what;
    // The copy has the same records and order but no keys, so its searches have to go through the
    // records.
    ImmutableBucket plain = bucket;
    plain.sorted_keys.clear();
    // Numbers 60 to 65 and partition 3 are not in the first bucket, so misses and insert places
    // past the end are compared too.
    for (uint32_t n = 0; n < 66; ++n) {
      const AddressWithId address = clustered_address(n);
      for (uint8_t part = 0; part < 4; ++part) {
        for (uint32_t mode = 1; mode <= 3; ++mode) {
          BucketLookup keyed = bucket_lookup(bucket, partition(part), address, mode);
          BucketLookup through_records = bucket_lookup(plain, partition(part), address, mode);
          EXPECT_EQ(keyed.match, through_records.match) << what << ": " << n << "/" << int(part) << " mode " << mode;
          EXPECT_EQ(keyed.position, through_records.position) << what << ": " << n << "/" << int(part);
          EXPECT_EQ(keyed.insert_at, through_records.insert_at) << what << ": " << n << "/" << int(part);
        }
      }
      for (size_t p = 0; p < bucket.sorted_index.size(); ++p) {
        EXPECT_EQ(holds_address_at(bucket, p, address.address), holds_address_at(plain, p, address.address))
            << what << ": " << n << " at " << p;
      }
    }
  };

  ImmutableBucket inserted = bucket_of(records);
  expect_same_searches(inserted, "inserted one by one");

  TempDir temp;
  ASSERT_TRUE(write_bucket_file(inserted, 5, temp.path() / "index_00", false));
  auto read = read_bucket_file(temp.path() / "index_00");
  ASSERT_TRUE(read);
  ImmutableBucket loaded{std::move(read->records), {}, true};
  // The records are in place before the index is set; the check that follows requires a key for
  // each index entry it leaves.
  set_sorted_index(loaded, std::move(read->sorted_index));
  expect_same_searches(loaded, "read from its file");

  // Twenty of the sixty records are in partition 1, so the removal has to close gaps all over the
  // order.
  ASSERT_EQ(remove_records(loaded, [](const ImmutableStoreEntry& r) { return r.partition == partition(1); }), 20u);
  expect_same_searches(loaded, "after a removal");
  // Number 61 was never inserted but is among the numbers probed, so the searches after this
  // insert must now find it in partition 1.
  const ImmutableStoreEntry added{clustered_address(61), partition(1), {}};
  insert_record(loaded, bucket_lookup(loaded, added.partition, added.address, 3).insert_at, added);
  expect_same_searches(loaded, "after an insert that follows the removal");
}

TEST(ImmutableBucket, FileRoundTrip) {
  TempDir temp;
  ImmutableBucket bucket = bucket_of({entry(3, 1, 0), entry(1, 1, 0), entry(2, 4, 7)});
  // One field that `entry` leaves alone is set, so that the comparison of `data` below has more
  // than flags and sizes to go by.
  bucket.records[1].data.last_access = 1234567;
  auto path = temp.path() / "index_00";
  ASSERT_TRUE(write_bucket_file(bucket, 5, path, true));
  // 316 bytes: the header of 16 and, for each of three records, 4 bytes of index and 96 of record.
  EXPECT_EQ(std::filesystem::file_size(path), 16u + 100 * 3);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "index_00.tmp"));
  auto read = read_bucket_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 5u);
  EXPECT_EQ(read->sorted_index, bucket.sorted_index);
  ASSERT_EQ(read->records.size(), 3u);
  // Compared slot by slot, so the file has to keep the order of `records` itself and not just the
  // sorted order.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->records[i].address, bucket.records[i].address);
    EXPECT_EQ(read->records[i].partition, bucket.records[i].partition);
    EXPECT_EQ(read->records[i].data, bucket.records[i].data);
  }
}

TEST(ImmutableBucket, DamagedFilesAreSetAsideAndReadEmpty) {
  // The count expected comes from the file's size. The truncated file has 216 - 40 = 176 bytes,
  // and (176 - 16) / 100 leaves one whole record; the one cut by 7 bytes leaves none. The version
  // rows also claim 0 records where one fits, yet the version has to be the reason given. With two
  // records the valid index values are 0 and 1, each used once.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"count too small", bucket_bytes(4, 2, 3), "unexpected count 2 when expecting 3"},
      {"truncated record", [] { auto b = bucket_bytes(5, 2, 2); b.resize(b.size() - 40); return b; }(),
       "unexpected count 2 when expecting 1"},
      {"short header", std::vector<uint8_t>(10, 4), "read header"},
      {"only record cut short", [] { auto b = bucket_bytes(5, 1, 1); b.resize(b.size() - 7); return b; }(),
       "unexpected count 1 when expecting 0"},
      {"version 0", bucket_bytes(0, 0, 1), "invalid store version 0"},
      {"version 65535", bucket_bytes(65535, 0, 1), "invalid store version 65535"},
      {"older version", bucket_bytes(3, 1, 1), "invalid store version 3"},
      {"index out of range", bucket_bytes(5, 2, 2, {0, 2}), "out of range"},
      {"index repeated", bucket_bytes(5, 2, 2, {1, 1}), "twice"},
  };
  // `warnings` refers to the log's own list, so clearing the log before each read empties it too
  // and `warnings[0]` belongs to the current case.
  testing::WarningLog log;
  const auto& warnings = log.messages();
  for (const Case& c : cases) {
    TempDir temp;
    auto path = temp.path() / "index_07";
    testing::write_file(path, c.bytes);
    log.clear();
    auto read = read_bucket_file(path);
    // Damage is not an error to the caller: the read succeeds with no records, and the file has
    // moved out of the way.
    ASSERT_TRUE(read) << c.name;
    EXPECT_TRUE(read->records.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    int kept = 0;
    for (const auto& file : std::filesystem::directory_iterator(temp.path())) {
      if (file.path().filename().string().starts_with("index_07.corrupt.")) {
        ++kept;
        // The file set aside must hold the damaged bytes unchanged.
        EXPECT_EQ(testing::read_file(file.path()), c.bytes) << c.name;
      }
    }
    EXPECT_EQ(kept, 1) << c.name;
    ASSERT_FALSE(warnings.empty()) << c.name;
    EXPECT_THAT(warnings[0], HasSubstr(path.string())) << c.name;
    EXPECT_THAT(warnings[0], HasSubstr(c.reason)) << c.name;
  }
}

// One buffer read from file to file, as a thread searching bucket files one record at a time reads
// them: each read leaves exactly the records of its own file, whatever the buffer held before (more
// records, fewer, none), for files read whole and in parts alike, and nothing after a failed read.
TEST(ImmutableBucket, AReusedBufferHoldsOnlyTheFileItReadLast) {
  TempDir temp;
  // Runs on across all files, so no two of them share a record and a record left over from an
  // earlier file cannot pass for one of the next.
  uint32_t next = 1;
  auto write_bucket = [&](const char* name, size_t count) {
    std::vector<ImmutableStoreEntry> records;
    for (size_t i = 0; i < count; ++i) records.push_back(entry(next++, 1, 0));
    auto path = temp.path() / name;
    EXPECT_TRUE(write_bucket_file(bucket_of(std::move(records)), 5, path, true));
    return path;
  };
  auto write_bytes = [&](const char* name, const std::vector<uint8_t>& bytes) {
    auto path = temp.path() / name;
    testing::write_file(path, bytes);
    return path;
  };
  // Beyond the size read in one piece, so that its records are read in parts.
  const auto large = write_bucket("index_00", kWholeReadBytes / 100 + 50);
  const auto few = write_bucket("index_01", 3);
  const auto more = write_bucket("index_02", 40);
  const auto header_only = write_bytes("index_03", bucket_bytes(5, 0, 0));
  const auto damaged = write_bytes("index_04", bucket_bytes(4, 2, 3));
  const auto newer = write_bytes("index_05", bucket_bytes(7, 1, 1));
  const auto missing = temp.path() / "index_06";

  // What each file holds, read by itself before the buffer reads any.
  std::map<std::filesystem::path, BucketFileContent> expected;
  // The damaged file is left out because reading it moves it aside, so it could not be read a
  // second time. The missing file is in the list: it reads as an empty bucket.
  for (const auto& path : {large, few, more, header_only, missing}) {
    auto fresh = read_bucket_file(path);
    ASSERT_TRUE(fresh);
    expected.emplace(path, std::move(*fresh));
  }
  // At 100 bytes a record, the 50 records added to the quotient bring the file over
  // `kWholeReadBytes` even after the division has rounded down.
  ASSERT_EQ(expected.at(large).records.size(), kWholeReadBytes / 100 + 50);

  testing::WarningLog log;
  BucketFileContent buffer;
  auto read_into_buffer = [&](const std::filesystem::path& path) {
    return read_bucket_file_into(FileAt::of(path), buffer);
  };
  for (const auto& [path, name] : {std::pair{large, "large"}, {few, "few after large"}, {more, "more after few"},
                                   {large, "large after more"}, {header_only, "header only"}, {few, "few after none"},
                                   {missing, "missing"}, {more, "more after missing"}}) {
    ASSERT_TRUE(read_into_buffer(path)) << name;
    const BucketFileContent& file = expected.at(path);
    EXPECT_EQ(buffer.version, file.version) << name;
    EXPECT_EQ(buffer.sorted_index, file.sorted_index) << name;
    // Comparing raw bytes covers the whole of each record without naming its fields.
    EXPECT_TRUE(std::ranges::equal(std::as_bytes(std::span(buffer.records)), std::as_bytes(std::span(file.records))))
        << name;
    EXPECT_EQ(std::filesystem::exists(path), path != missing) << name;
  }
  // Must come before the damaged file is read, since that read logs a warning.
  EXPECT_TRUE(log.messages().empty());
  ASSERT_TRUE(read_into_buffer(damaged));
  EXPECT_TRUE(buffer.records.empty());
  EXPECT_TRUE(buffer.sorted_index.empty());
  // Fills the buffer again, so that the failing read after it has records to clear.
  ASSERT_TRUE(read_into_buffer(large));
  EXPECT_FALSE(read_into_buffer(newer));
  EXPECT_TRUE(buffer.records.empty());
  EXPECT_TRUE(buffer.sorted_index.empty());
}

TEST(ImmutableBucket, FilesThatAreEmptyOrNewerAreNotSetAside) {
  TempDir temp;
  auto path = temp.path() / "index_00";
  auto read = read_bucket_file(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->records.empty());

  // The header claims 9 records but none follow. Such a file counts as empty, not damaged, and
  // stays where it is.
  testing::write_file(path, bucket_bytes(4, 9, 0));
  read = read_bucket_file(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->records.empty());
  EXPECT_TRUE(std::filesystem::exists(path));

  testing::write_file(path, bucket_bytes(7, 1, 1));
  read = read_bucket_file(path);
  // A newer version is the case that fails outright: reading it as empty could lead to the file
  // being overwritten.
  ASSERT_FALSE(read);
  EXPECT_THAT(describe(read.error()),
              HasSubstr("Incompatible store version 7 encountered, please update your client to the latest version"));
  EXPECT_EQ(testing::read_file(path), bucket_bytes(7, 1, 1));
}

TEST(ImmutableBucketFile, LegacyVersionsAreFoundByTheFirstBucketFileOfAGroup) {
  using Files = std::vector<std::pair<const char*, std::vector<uint8_t>>>;
  // Just `index_00` decides, and only its first four bytes are needed: version 3 is legacy,
  // version 4 is not. Two bytes are too few for a version and count as not legacy, and the same
  // bytes under any of the other names are ignored.
  struct Case {
    const char* name;
    Files files;  // in group directory 00
    bool legacy;
  };
  const std::vector<uint8_t> v3 = {3, 0, 0, 0};
  const std::vector<uint8_t> v4 = {4, 0, 0, 0};
  const Case cases[] = {
      {"a version 3 bucket", {{"index_00", v3}}, true},
      {"a version 4 bucket", {{"index_00", v4}}, false},
      {"only a new file of version 3", {{"index_00.new", v3}}, false},
      {"a short first bucket", {{"index_00", {3, 0}}}, false},
      {"other names only", {{"level", v3}, {"index", v3}, {"indexes", v3}}, false},
      {"no files", {}, false},
  };
  for (const Case& c : cases) {
    TempDir temp;
    const auto group = temp.path() / "index" / "00";
    std::filesystem::create_directories(group);
    for (const auto& [name, bytes] : c.files) {
      std::ofstream(group / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(has_legacy_bucket_versions(temp.path() / "index"), c.legacy) << c.name;
  }
  // An index directory that does not exist answers false and raises no error.
  TempDir none;
  EXPECT_FALSE(has_legacy_bucket_versions(none.path() / "missing"));
}

}  // namespace
}  // namespace vesk::storage
