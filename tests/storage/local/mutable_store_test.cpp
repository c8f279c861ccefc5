#include "storage/local/mutable_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "error_set/boundary/fixed_positions.h"
#include "error_set/traced_text.h"
#include "storage/local/fan_out.h"
#include "storage/local/mutable_bucket.h"
#include "storage/local/store_test_support.h"
#include "storage/mutable_listing.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::TempDir;
using testing::outcome;
using testing::partition;

using testing::key;
using testing::value;

KeyHash stored(KeyHash k, uint8_t type) {
  k[2] = type;
  return k;
}

constexpr uint32_t kBranch = static_cast<uint32_t>(StorePartition::BranchId);
constexpr uint32_t kAnchor = static_cast<uint32_t>(StorePartition::Instance);

class MutableStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return temp_.path() / "mutable"; }
  std::shared_ptr<LocalMutableStore> open(bool in_memory = false) {
    MutableStoreOptions options;
    if (!in_memory) options.root = root();
    auto store = LocalMutableStore::open(std::move(options));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  TempDir temp_;
};

TEST_F(MutableStoreTest, ValuesSurviveAFlushAndAReopening) {
  {
    std::shared_ptr<MutableStore> store = open();
    ASSERT_TRUE(testing::run(store->store(partition(1), key(1, 2, 3), kBranch, value(7))));
    EXPECT_EQ(*testing::run(store->get(partition(1), key(1, 2, 3), kBranch)), value(7));
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  std::shared_ptr<MutableStore> store = open();
  EXPECT_EQ(*testing::run(store->get(partition(1), key(1, 2, 3), kBranch)), value(7));
  EXPECT_EQ(**read_level_marker(group_directory(root(), 1)), 1u) << "the first flush of a group commits level 1";
}

// A group with no directory has no bucket files in any layout: in the current format it starts at
// level 1, while a group directory without a marker, or any group of an older format, keeps the
// 256 buckets such stores were written with.
TEST_F(MutableStoreTest, AGroupWithoutDirectoryStartsAtLevelOneInTheCurrentFormat) {
  struct Case {
    const char* name;
    bool marker;
    uint32_t store_version;
    uint64_t absent_level;
  };
  const Case cases[] = {
      {"a store under level markers", true, 3, 1},
      {"an index without markers of version 3", false, 3, 1},
      {"an index without markers of version 2", false, 2, 256},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(group_directory(root(), 8));
    if (c.marker) {
      std::filesystem::create_directories(group_directory(root(), 7));
      ASSERT_TRUE(write_level_marker(group_directory(root(), 7), 1, false));
    }
    MutableStoreOptions options;
    options.root = root();
    options.store_version = c.store_version;
    auto store = LocalMutableStore::open(std::move(options));
    ASSERT_TRUE(store) << c.name;
    EXPECT_EQ((*store)->group_level(9), c.absent_level) << c.name;
    EXPECT_EQ((*store)->group_level(8), 256u) << c.name;
    if (c.marker) { EXPECT_EQ((*store)->group_level(7), 1u) << c.name; }
  }
}

TEST_F(MutableStoreTest, AGroupWrittenAfterTheIndexExistedKeepsOneBucketFile) {
  {
    auto store = open();
    ASSERT_TRUE(store->store_now(partition(1), key(1, 0, 1), kBranch, value(1)));
    ASSERT_TRUE(store->flush_now(false));
  }
  {
    auto store = open();
    for (uint8_t n = 1; n <= 40; ++n) {
      ASSERT_TRUE(store->store_now(partition(1), key(9, static_cast<uint8_t>(n * 6), n), kBranch, value(n)));
    }
    ASSERT_TRUE(store->flush_now(false));
  }
  const auto dir = group_directory(root(), 9);
  EXPECT_EQ(read_level_marker(dir)->value_or(0), 1u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
  EXPECT_THAT(files, UnorderedElementsAre("level", "index_00"));
  auto store = open();
  for (uint8_t n = 1; n <= 40; ++n) {
    EXPECT_EQ(*testing::run(store->get(partition(1), key(9, static_cast<uint8_t>(n * 6), n), kBranch)), value(n));
  }
}

// The opening lists the index directory once; entries that are no group are left alone, and a group
// first written after the opening is found, by the same store and by the next one.
TEST_F(MutableStoreTest, GroupsWrittenAfterTheOpeningAndStrayIndexEntries) {
  {
    auto store = open();
    ASSERT_TRUE(testing::run(store->store(partition(1), key(1, 2, 3), kBranch, value(1))));
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  std::filesystem::create_directories(root() / "index" / "zz");
  std::ofstream(root() / "index" / "notes") << "not a group";
  {
    auto store = open();
    EXPECT_EQ(*testing::run(store->get(partition(1), key(1, 2, 3), kBranch)), value(1));
    EXPECT_FALSE(testing::run(store->get(partition(1), key(9, 2, 3), kBranch))) << "group 9 has no directory";
    ASSERT_TRUE(testing::run(store->store(partition(1), key(9, 2, 3), kBranch, value(2))));
    ASSERT_TRUE(testing::run(store->flush(true)));
    ASSERT_TRUE(testing::run(store->store(partition(1), key(9, 2, 4), kBranch, value(3))));
    ASSERT_TRUE(testing::run(store->store(partition(1), key(10, 7, 1), kBranch, value(4))));
    EXPECT_EQ(*testing::run(store->get(partition(1), key(9, 2, 3), kBranch)), value(2));
    ASSERT_TRUE(testing::run(store->flush(true)));
    EXPECT_EQ(*testing::run(store->get(partition(1), key(9, 2, 4), kBranch)), value(3));
  }
  auto store = open();
  EXPECT_EQ(*testing::run(store->get(partition(1), key(9, 2, 3), kBranch)), value(2));
  EXPECT_EQ(*testing::run(store->get(partition(1), key(9, 2, 4), kBranch)), value(3));
  EXPECT_EQ(*testing::run(store->get(partition(1), key(10, 7, 1), kBranch)), value(4));
  auto listed = store->list_now(partition(1), kBranch);
  ASSERT_TRUE(listed) << describe(listed.error());
  EXPECT_EQ(listed->size(), 4u);
  EXPECT_TRUE(std::filesystem::is_directory(root() / "index" / "zz"));
  EXPECT_TRUE(std::filesystem::exists(root() / "index" / "notes"));
}

TEST_F(MutableStoreTest, StoreGetAndCompareAndSwap) {
  auto store = open(true);
  const PartitionId p = partition(1);
  ASSERT_TRUE(store->store_now(p, key(0, 0, 1), kBranch, value(1)));
  struct Case {
    const char* name;
    uint8_t n;
    MutableValue expected, next, returned;
    const char* after;  // the value then held, or the failure of `get`
  } cases[] = {
      {"swap on match", 1, value(1), value(2), value(1), "2"},
      {"no swap on mismatch", 1, value(9), value(3), value(2), "2"},
      {"insert when missing and expected zero", 2, value(0), value(5), value(0), "5"},
      {"no insert when missing and expected set", 3, value(4), value(5), value(0), "Address not found"},
      {"swap to zero deletes", 2, value(5), value(0), value(5), "Address not found"},
      {"deleted value counts as zero", 2, value(0), value(6), value(0), "6"},
  };
  for (const Case& c : cases) {
    auto returned = store->compare_and_swap_now(p, key(0, 0, c.n), c.expected, c.next, kBranch);
    ASSERT_TRUE(returned) << c.name;
    EXPECT_EQ(*returned, c.returned) << c.name;
    auto now = store->get_now(p, key(0, 0, c.n), kBranch);
    EXPECT_THAT(now ? std::to_string((*now)[31]) : outcome(now), HasSubstr(c.after)) << c.name;
  }
  EXPECT_FALSE(store->get_now(p, key(0, 0, 1), kAnchor)) << "key types are separate";
  EXPECT_FALSE(store->get_now(partition(2), key(0, 0, 1), kBranch)) << "partitions are separate";
}

// A bucket file that cannot be read fails the call with the bucket step's own message, in a new
// trace that starts at the local stores' declaration and keeps the reader's failure as its source.
TEST_F(MutableStoreTest, AnUnreadableBucketFailsWithTheLoadStepsMessage) {
  {
    std::shared_ptr<MutableStore> store = open();
    ASSERT_TRUE(testing::run(store->store(partition(1), key(1, 2, 3), kBranch, value(7))));
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  for (const auto& entry : std::filesystem::directory_iterator(group_directory(root(), 1))) {
    if (!entry.path().filename().string().starts_with("index_")) continue;
    testing::write_file(entry.path(), std::vector<uint8_t>(10, 0));
  }
  // The failure of the call, none when it succeeds.
  using Failure = std::optional<StoreError>;
  const auto failure_of = [](auto result) { return result ? Failure() : Failure(std::move(result.error())); };
  struct Case {
    const char* name;
    std::function<Failure(LocalMutableStore&)> call;
    const char* message;
  };
  const Case cases[] = {
      {"get", [&](LocalMutableStore& s) { return failure_of(s.get_now(partition(1), key(1, 2, 3), kBranch)); },
       "Failed to deserialize mutable store bucket for get"},
      {"store",
       [&](LocalMutableStore& s) { return failure_of(s.store_now(partition(1), key(1, 2, 3), kBranch, value(8))); },
       "Failed to deserialize mutable store bucket"},
      {"compare-and-swap",
       [&](LocalMutableStore& s) {
         return failure_of(s.compare_and_swap_now(partition(1), key(1, 2, 3), value(7), value(8), kBranch));
       },
       "Failed to deserialize mutable store bucket"},
  };
  for (const Case& c : cases) {
    auto store = open();
    const Failure error = c.call(*store);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->inner.kind(), error_set::ErrorKind::Internal) << c.name;
    EXPECT_THAT(error_set::traced_to_string(*error), ::testing::StartsWith(std::string(c.message) + ": ")) << c.name;
    ASSERT_EQ(error->trace.locations.size(), 1u) << c.name;
    EXPECT_EQ(error->trace.locations[0].file, "vesk-storage/src/immutable_store") << c.name;
    EXPECT_EQ(error->trace.locations[0].line, 34u) << c.name;
    EXPECT_EQ(error->trace.locations[0].context.view(), c.message) << c.name;
  }
}

TEST_F(MutableStoreTest, StoresThatChangeNothingWriteNothing) {
  auto store = open();
  ASSERT_TRUE(store->store_now(partition(1), key(5, 0, 1), kBranch, value(0)));
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_FALSE(std::filesystem::exists(group_directory(root(), 5)));
  ASSERT_TRUE(store->store_now(partition(1), key(5, 0, 1), kBranch, value(3)));
  ASSERT_TRUE(store->flush_now(true));
  auto file = bucket_file_path(root(), 5, 0);
  auto written = std::filesystem::last_write_time(file);
  ASSERT_TRUE(store->store_now(partition(1), key(5, 0, 1), kBranch, value(3)));
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST_F(MutableStoreTest, ADurableFlushAlsoCoversWhatAnEarlierFlushWroteWithoutSync) {
  auto store = open();
  ASSERT_TRUE(store->store_now(partition(1), key(5, 0, 1), kBranch, value(3)));
  ASSERT_TRUE(store->flush_now(false));
  auto inode = [file = bucket_file_path(root(), 5, 0)] {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_ino;
  };
  const auto written_without_sync = inode();
  ASSERT_TRUE(store->flush_now(true));
  const auto written_durably = inode();
  EXPECT_NE(written_durably, written_without_sync) << "the durable flush writes the bucket again, synced";
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(inode(), written_durably) << "nothing left for a second durable flush";
}

TEST_F(MutableStoreTest, ListingByKeyTypeAndPartition) {
  auto store = open();
  ASSERT_TRUE(store->store_now(partition(1), key(9, 0x10, 1), kBranch, value(1)));
  ASSERT_TRUE(store->store_now(partition(2), key(9, 0x10, 2), kBranch, value(2)));
  ASSERT_TRUE(store->store_now(partition(1), key(0xF0, 0xFF, 3), kBranch, value(3)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 0x10, 4), kAnchor, value(4)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 0x10, 5), kBranch, value(5)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 0x10, 5), kBranch, value(0)));
  ASSERT_TRUE(store->flush_now(false));
  auto listed = store->list_now(partition(1), kBranch);
  EXPECT_THAT(*listed, UnorderedElementsAre(MutableListItem{stored(key(9, 0x10, 1), kBranch), value(1)},
                                            MutableListItem{stored(key(9, 0x10, 5), kBranch), value(0)},
                                            MutableListItem{stored(key(0xF0, 0xFF, 3), kBranch), value(3)}));
  EXPECT_EQ(store->list_now(PartitionId{}, kBranch)->size(), 4u);
  EXPECT_TRUE(store->list_now(PartitionId{}, 0)->empty());
  auto reopened = open();
  EXPECT_EQ(*reopened->list_now(PartitionId{}, kAnchor),
            (std::vector<MutableListItem>{{stored(key(9, 0x10, 4), kAnchor), value(4)}}));
}

// The stream carries what the blocking listing returns, whether the buckets are held in memory only,
// loaded, or read from their files by the group tasks; key type 0 ends the stream at once.
TEST_F(MutableStoreTest, ListingStreamsTheEntriesOfEveryGroup) {
  struct Case {
    const char* name;
    bool in_memory;
    bool reopen;
  };
  const Case cases[] = {{"held in memory", true, false}, {"loaded", false, false}, {"read from files", false, true}};
  const std::vector<MutableListItem> expected{{stored(key(0, 0x10, 1), kBranch), value(1)},
                                              {stored(key(7, 0x80, 2), kBranch), value(2)},
                                              {stored(key(200, 0xFF, 3), kBranch), value(3)},
                                              {stored(key(255, 0x01, 4), kBranch), value(4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root());
    auto store = open(c.in_memory);
    for (const MutableListItem& item : expected) ASSERT_TRUE(store->store_now(partition(1), item.key, kBranch, item.value));
    ASSERT_TRUE(store->store_now(partition(2), key(7, 0x80, 5), kBranch, value(5)));
    ASSERT_TRUE(store->store_now(partition(1), key(7, 0x80, 6), kAnchor, value(6)));
    ASSERT_TRUE(store->flush_now(false));
    if (c.reopen) store = open();
    auto listing = testing::run(store->list(partition(1), kBranch));
    ASSERT_TRUE(listing);
    auto received = testing::run(collect_listing(std::move(*listing)));
    ASSERT_TRUE(received) << testing::outcome(received);
    EXPECT_THAT(*received, ::testing::UnorderedElementsAreArray(expected));
    EXPECT_THAT(*received, ::testing::UnorderedElementsAreArray(*store->list_now(partition(1), kBranch)));
    auto none = testing::run(list_mutable_entries(*store, partition(1), 0));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

// A group whose bucket file cannot be read sends its failure: the listing does not end as if the
// group held nothing.
TEST_F(MutableStoreTest, AnUnreadableBucketFailsTheListing) {
  {
    auto store = open();
    ASSERT_TRUE(store->store_now(partition(1), key(2, 0, 1), kBranch, value(1)));
    ASSERT_TRUE(store->store_now(partition(1), key(4, 0, 1), kBranch, value(2)));
    ASSERT_TRUE(store->flush_now(false));
  }
  {
    std::ofstream broken(bucket_file_path(root(), 4, 0), std::ios::binary | std::ios::trunc);
    broken << "not a bucket";
  }
  auto store = open();
  auto listed = testing::run(list_mutable_entries(*store, partition(1), kBranch));
  EXPECT_THAT(testing::outcome(listed), HasSubstr("Failed to deserialize mutable store bucket"));
}

// Keys that share their first eight bytes in clusters of three, so that searches tie on the key
// column and go on to the entries' own bytes.
KeyHash clustered_key(uint32_t n) {
  KeyHash k{};
  k[7] = static_cast<uint8_t>(n / 3);
  k[20] = static_cast<uint8_t>(n % 3);
  return k;
}

// The key column is an aid to the search only: a bucket searched through it finds what the same
// bucket finds through its entries, after inserts and after a read of its file.
TEST(MutableBucket, KeyColumnSearchesFindWhatTheEntriesFind) {
  auto expect_same_searches = [](const MutableBucket& bucket, const char* what) {
    ASSERT_EQ(bucket.index_keys.size(), bucket.index.size()) << what;
    MutableBucket plain = bucket;
    plain.index_keys.clear();
    for (uint32_t n = 0; n < 66; ++n) {
      for (uint8_t part = 0; part < 4; ++part) {
        MutableLookup keyed = lookup_mutable_entry(bucket, clustered_key(n), partition(part));
        MutableLookup through_entries = lookup_mutable_entry(plain, clustered_key(n), partition(part));
        EXPECT_EQ(keyed.found, through_entries.found) << what << ": " << n << "/" << int(part);
        EXPECT_EQ(keyed.position, through_entries.position) << what << ": " << n << "/" << int(part);
        EXPECT_EQ(keyed.insert_at, through_entries.insert_at) << what << ": " << n << "/" << int(part);
      }
    }
  };
  MutableBucket inserted;
  for (uint32_t n = 0; n < 60; ++n) {
    const MutableEntry entry{partition(static_cast<uint8_t>(n % 3)), clustered_key((n * 37) % 60), value(1)};
    insert_mutable_entry(inserted, lookup_mutable_entry(inserted, entry.key, entry.partition).insert_at, entry);
  }
  expect_same_searches(inserted, "inserted one by one");

  TempDir temp;
  ASSERT_TRUE(write_mutable_bucket_file(inserted, kMutableFormatVersion, temp.path() / "index_00", false));
  auto read = read_mutable_bucket_file(temp.path() / "index_00");
  ASSERT_TRUE(read);
  expect_same_searches(*read, "read from its file");
}

// Sending into a listing whose receiver is gone fails at the first entry, and the failure holds it.
TEST(MutableListingSend, ADepartedReceiverFailsWithTheUnsentEntry) {
  auto [sender, receiver] = base::unbounded_channel<StoreResult<MutableListItem>>();
  { MutableListing gone = std::move(receiver); }
  const std::vector<MutableListItem> entries{{stored(key(1, 2, 3), kBranch), value(7)},
                                             {stored(key(1, 2, 4), kBranch), value(8)}};
  auto sent = send_listed_entries(sender, entries);
  ASSERT_FALSE(sent);
  EXPECT_EQ(error_set::traced_to_string(sent.error()),
            "Failed to send mutable store entry while listing: sending on a closed channel");
  ASSERT_EQ(sent.error().trace.locations.size(), 1u);
  EXPECT_EQ(sent.error().trace.locations[0].file, error_set::kLocalStoreErrorPosition.file);
  auto source = sent.error().inner.source();
  ASSERT_TRUE(source);
  ASSERT_EQ(source->type_id(), error_set::type_id_of<ListingSendError>());
  EXPECT_EQ(static_cast<const ListingSendError&>(*source).entry(), entries[0]);
}

// A receiver dropped in the middle of a listing ends every group task: none keeps the store alive.
TEST_F(MutableStoreTest, ADroppedListingLeavesNoGroupTaskRunning) {
  {
    auto store = open();
    for (unsigned g = 0; g < 256; ++g) {
      ASSERT_TRUE(store->store_now(partition(1), key(static_cast<uint8_t>(g), 0, 1), kBranch, value(1)));
    }
    ASSERT_TRUE(store->flush_now(false));
  }
  auto store = open();
  {
    auto listing = testing::run(store->list(partition(1), kBranch));
    ASSERT_TRUE(listing);
    auto first = testing::run(listing->receive());
    ASSERT_TRUE(first && *first);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (store.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(store.use_count(), 1) << "a group task still holds the store";
}

TEST_F(MutableStoreTest, GroupFansOutPastItsThreshold) {
  {
    auto store = open();
    ASSERT_TRUE(store->store_now(partition(1), key(3, 0, 0), kBranch, value(1)));
    ASSERT_TRUE(store->flush_now(true));
    for (uint32_t n = 0; n < 1001; ++n) {
      KeyHash k = key(3, static_cast<uint8_t>(n % 64), static_cast<uint8_t>(n));
      k[4] = static_cast<uint8_t>(n >> 8);
      ASSERT_TRUE(store->store_now(partition(1), k, kBranch, value(static_cast<uint8_t>(n % 250 + 1))));
    }
    ASSERT_TRUE(store->flush_now(true));
    EXPECT_EQ(store->group_level(3), 32u);
  }
  auto dir = group_directory(root(), 3);
  EXPECT_EQ(**read_level_marker(dir), 32u);
  EXPECT_TRUE(std::filesystem::exists(dir / "index_07"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index_08")) << "buckets that received nothing get no file";
  auto store = open();
  for (uint32_t n = 0; n < 1001; ++n) {
    KeyHash k = key(3, static_cast<uint8_t>(n % 64), static_cast<uint8_t>(n));
    k[4] = static_cast<uint8_t>(n >> 8);
    ASSERT_EQ(*store->get_now(partition(1), k, kBranch), value(static_cast<uint8_t>(n % 250 + 1))) << n;
  }
}

// A split moves every record of the old buckets into the new ones, from the one bucket of a level-1
// group and from many buckets of a level-32 group (whose old buckets are also new ones): each record
// is found again with its value, in memory and after a reopening.
TEST_F(MutableStoreTest, ASplitGroupKeepsEveryRecordOfEveryOldBucket) {
  struct Case {
    std::string_view name;
    uint32_t spread;     // records over all second bytes, flushed first
    uint32_t crowded;    // records then added with second bytes 0 to 7 (bucket 0 at level 32)
    uint64_t level;      // after the last flush
  };
  const Case cases[] = {
      {"one bucket to 32", 1001, 0, 32},
      {"32 buckets to 64", 1001, 1001, 64},
      {"32 buckets to 256", 1001, 5000, 256},
  };
  auto record = [](uint32_t n, uint32_t seconds) {
    KeyHash k = key(3, static_cast<uint8_t>(n % seconds), static_cast<uint8_t>(n));
    k[4] = static_cast<uint8_t>(n >> 8);
    k[5] = seconds == 256 ? 1 : 2;
    return k;
  };
  auto expect_all = [&](LocalMutableStore& store, const Case& c, std::string_view when) {
    uint32_t found = 0;
    for (uint32_t n = 0; n < c.spread; ++n) found += store.get_now(partition(1), record(n, 256), kBranch) == value(static_cast<uint8_t>(n % 250 + 1));
    for (uint32_t n = 0; n < c.crowded; ++n) found += store.get_now(partition(1), record(n, 8), kBranch) == value(static_cast<uint8_t>(n % 200 + 3));
    EXPECT_EQ(found, c.spread + c.crowded) << c.name << " " << when;
  };
  auto open_at = [](const TempDir& dir) { return *LocalMutableStore::open(testing::kv_store_at(dir.path() / "mutable")); };
  for (const Case& c : cases) {
    TempDir dir;
    {
      auto store = open_at(dir);
      for (uint32_t n = 0; n < c.spread; ++n) {
        ASSERT_TRUE(store->store_now(partition(1), record(n, 256), kBranch, value(static_cast<uint8_t>(n % 250 + 1))));
      }
      ASSERT_TRUE(store->flush_now(false));
      for (uint32_t n = 0; n < c.crowded; ++n) {
        ASSERT_TRUE(store->store_now(partition(1), record(n, 8), kBranch, value(static_cast<uint8_t>(n % 200 + 3))));
      }
      ASSERT_TRUE(store->flush_now(false));
      EXPECT_EQ(store->group_level(3), c.level) << c.name;
      expect_all(*store, c, "in memory");
    }
    expect_all(*open_at(dir), c, "reopened");
  }
}

// The answer of `get_if_at_hand` as the batch gives it: whether at hand, and the value or none.
MutableAnswerAtHand single_answer(LocalMutableStore& store, const PartitionId& p, const KeyHash& k, uint32_t type) {
  auto answered = store.get_if_at_hand(p, k, type);
  if (!answered) return MutableAnswerAtHand{};
  if (!*answered) return MutableAnswerAtHand{true, std::nullopt};
  return MutableAnswerAtHand{true, **answered};
}

std::vector<MutableAnswerAtHand> many_answers(LocalMutableStore& store, const PartitionId& p,
                                              const std::vector<KeyHash>& keys, uint32_t type) {
  std::vector<MutableAnswerAtHand> answers(keys.size());
  store.get_many_if_at_hand(p, keys, type, answers);
  return answers;
}

// Many keys looked up at once are answered as each would be alone, in the order given: in one
// bucket and in the buckets of a fanned-out group, keys whose leading words tie, a key held in two
// partitions or under another key type, a value set back to zero, a key asked twice, and keys the
// store never held.
TEST_F(MutableStoreTest, ManyKeysAtOnceAreAnsweredAsEachAlone) {
  auto store = open();
  std::vector<KeyHash> asked;
  for (uint32_t n = 0; n < 1200; ++n) {
    KeyHash k = key(5, static_cast<uint8_t>(n * 7), static_cast<uint8_t>(n));
    k[4] = static_cast<uint8_t>(n >> 8);
    ASSERT_TRUE(store->store_now(partition(1), k, kBranch, value(static_cast<uint8_t>(n % 250 + 1))));
    if (n % 3 == 0) asked.push_back(k);
  }
  ASSERT_TRUE(store->flush_now(true));
  ASSERT_GT(store->group_level(5), 1u) << "the group has fanned out";
  KeyHash tie_a = key(9, 1, 1);
  KeyHash tie_b = tie_a;
  tie_b[20] = 1;  // the same leading word as `tie_a`
  ASSERT_TRUE(store->store_now(partition(1), tie_a, kBranch, value(1)));
  ASSERT_TRUE(store->store_now(partition(1), tie_b, kBranch, value(2)));
  ASSERT_TRUE(store->store_now(partition(2), key(9, 1, 2), kBranch, value(3)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 1, 3), kAnchor, value(4)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 1, 4), kBranch, value(5)));
  ASSERT_TRUE(store->store_now(partition(1), key(9, 1, 4), kBranch, value(0)));
  KeyHash tie_absent = tie_a;
  tie_absent[20] = 2;
  for (const KeyHash& k : {tie_b, tie_a, key(9, 1, 2), key(9, 1, 3), key(9, 1, 4), tie_absent, key(200, 3, 3), tie_a}) {
    asked.push_back(k);
  }
  const std::vector<MutableAnswerAtHand> answers = many_answers(*store, partition(1), asked, kBranch);
  ASSERT_EQ(answers.size(), asked.size());
  size_t found = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    const MutableAnswerAtHand alone = single_answer(*store, partition(1), asked[i], kBranch);
    EXPECT_TRUE(answers[i].at_hand) << i;
    EXPECT_EQ(answers[i].value, alone.value) << i;
    found += answers[i].value.has_value();
  }
  EXPECT_EQ(found, 400u + 3u) << "every third stored key, both tied keys and the one asked twice";
  EXPECT_EQ(answers[400].value, value(2));
  EXPECT_EQ(answers[401].value, value(1));
}

// A batch over the buckets of every group is looked up a few dozen buckets at a time: the keys of
// each of 256 groups, asked in an order that mixes the groups, with keys the store lacks among
// them, are answered as each would be alone.
TEST_F(MutableStoreTest, ManyKeysOverEveryGroupAreAnsweredAsEachAlone) {
  auto store = open();
  std::vector<KeyHash> asked;
  for (uint32_t n = 0; n < 256 * 3; ++n) {
    const KeyHash k = key(static_cast<uint8_t>(n), static_cast<uint8_t>(n / 256 * 80), static_cast<uint8_t>(n / 7));
    ASSERT_TRUE(store->store_now(partition(1), k, kBranch, value(static_cast<uint8_t>(n % 250 + 1))));
    asked.push_back(k);
    asked.push_back(key(static_cast<uint8_t>(n), static_cast<uint8_t>(n / 256 * 80 + 1), 0));  // never stored
  }
  ASSERT_TRUE(store->flush_now(true));
  std::reverse(asked.begin(), asked.end());
  const std::vector<MutableAnswerAtHand> answers = many_answers(*store, partition(1), asked, kBranch);
  ASSERT_EQ(answers.size(), asked.size());
  size_t found = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    const MutableAnswerAtHand alone = single_answer(*store, partition(1), asked[i], kBranch);
    EXPECT_EQ(answers[i].at_hand, alone.at_hand) << i;
    EXPECT_EQ(answers[i].value, alone.value) << i;
    found += answers[i].value.has_value();
  }
  EXPECT_EQ(found, 256u * 3u);
}

// The batch starts each search where an evenly spread bucket would hold the key: buckets whose
// words are crowded at one end, with one far away at the other, or all tied, answer every stored key
// with its value and every key between, below and above them with none.
TEST_F(MutableStoreTest, ManyKeysAtOnceAreFoundInUnevenlyFilledBuckets) {
  struct Case {
    std::string_view name;
    uint8_t group;
    bool spread;                    // the keys' second bytes run from 0 up instead
    uint8_t crowd_second;           // the second byte of the crowd of keys
    std::optional<uint8_t> stray;   // the second byte of one key far from the crowd
    bool tied;                      // the crowd's keys differ only after their leading word
  };
  const Case cases[] = {
      {"evenly spread", 20, true, 0, std::nullopt, false},
      {"crowded low, one far above", 21, false, 0, 255, false},
      {"crowded high, one far below", 22, false, 255, 0, false},
      {"all words tied", 23, false, 7, std::nullopt, true},
      {"tied crowd, one far above", 24, false, 7, 250, true},
  };
  auto store = open();
  for (const Case& c : cases) {
    auto crowd_key = [&](uint32_t n) {
      KeyHash k = key(c.group, c.crowd_second, 0);
      if (c.spread) k[1] = static_cast<uint8_t>(n);
      if (c.tied) {
        k[20] = static_cast<uint8_t>(2 * n + 1);
      } else {
        k[3] = static_cast<uint8_t>(n + 1);
        k[4] = 0x80;
      }
      return k;
    };
    std::vector<KeyHash> asked;
    std::vector<std::optional<MutableValue>> expected;
    for (uint32_t n = 0; n < 120; ++n) {
      ASSERT_TRUE(store->store_now(partition(1), crowd_key(n), kBranch, value(static_cast<uint8_t>(n + 1))));
      asked.push_back(crowd_key(n));
      expected.push_back(value(static_cast<uint8_t>(n + 1)));
      KeyHash between = crowd_key(n);
      between[c.tied ? 20 : 4] ^= c.tied ? 0x01 : 0x40;  // beside a stored key, never one itself
      asked.push_back(between);
      expected.push_back(std::nullopt);
    }
    if (c.stray) {
      const KeyHash stray = key(c.group, *c.stray, 9);
      ASSERT_TRUE(store->store_now(partition(1), stray, kBranch, value(200)));
      asked.push_back(stray);
      expected.push_back(value(200));
    }
    KeyHash below = key(c.group, 0, 0);
    KeyHash above = key(c.group, 255, 255);
    above[31] = 0xFF;
    for (const KeyHash& k : {below, above}) {
      asked.push_back(k);
      expected.push_back(std::nullopt);
    }
    const std::vector<MutableAnswerAtHand> answers = many_answers(*store, partition(1), asked, kBranch);
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_TRUE(answers[i].at_hand) << c.name << " " << i;
      EXPECT_EQ(answers[i].value, expected[i]) << c.name << " " << i;
      EXPECT_EQ(answers[i].value, single_answer(*store, partition(1), asked[i], kBranch).value) << c.name << " " << i;
    }
  }
}

// Only the keys of buckets in memory are answered; a store reopened from its files has none until a
// bucket is loaded.
TEST_F(MutableStoreTest, ManyKeysAtOnceAnswerOnlyFromBucketsInMemory) {
  const std::vector<KeyHash> keys = {key(1, 0, 1), key(2, 0, 1), key(1, 0, 2)};
  {
    auto store = open();
    for (const KeyHash& k : keys) ASSERT_TRUE(store->store_now(partition(1), k, kBranch, value(k[0])));
    ASSERT_TRUE(store->flush_now(true));
  }
  auto store = open();
  for (const MutableAnswerAtHand& answer : many_answers(*store, partition(1), keys, kBranch)) {
    EXPECT_FALSE(answer.at_hand);
  }
  ASSERT_TRUE(store->load_bucket_now(1, 0));
  const std::vector<MutableAnswerAtHand> answers = many_answers(*store, partition(1), keys, kBranch);
  EXPECT_TRUE(answers[0].at_hand && answers[2].at_hand);
  EXPECT_EQ(answers[0].value, value(1));
  EXPECT_EQ(answers[2].value, value(1));
  EXPECT_FALSE(answers[1].at_hand) << "its group is not loaded";
}

// A batch lands as the same stores one by one would, in list order, across groups and the buckets
// of a fanned-out group; the asynchronous flush writes every group, so all of it survives a reopening.
TEST_F(MutableStoreTest, ABatchStoresItsItemsInListOrderAndAFlushWritesEveryGroup) {
  std::vector<MutableStoreItem> items;
  {
    auto store = open();
    for (uint32_t n = 0; n < 1001; ++n) {
      KeyHash k = key(3, static_cast<uint8_t>(n % 64), static_cast<uint8_t>(n));
      k[4] = static_cast<uint8_t>(n >> 8);
      ASSERT_TRUE(store->store_now(partition(1), k, kBranch, value(1)));
    }
    ASSERT_TRUE(store->flush_now(true));
    ASSERT_EQ(store->group_level(3), 32u);
    ASSERT_TRUE(store->store_now(partition(1), key(7, 0, 1), kBranch, value(9)));
    for (uint8_t n = 0; n < 200; ++n) items.push_back({key(n, static_cast<uint8_t>(n * 7), n), value(static_cast<uint8_t>(n + 1))});
    items.push_back({key(3, 63, 63), value(5)});          // a bucket of the fanned-out group
    items.push_back({key(9, 0, 9), value(1)});
    items.push_back({key(9, 0, 9), value(2)});            // the later item wins
    items.push_back({key(7, 0, 1), MutableValue{}});      // a zero value deletes
    ASSERT_TRUE(testing::run(store->store_batch(partition(1), items, kBranch)));
    // The buckets are in memory now: these gets are answered without a blocking job.
    EXPECT_EQ(*testing::run(store->get(partition(1), key(9, 0, 9), kBranch)), value(2));
    EXPECT_FALSE(testing::run(store->get(partition(1), key(7, 0, 1), kBranch)));
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  auto store = open();
  for (uint8_t n = 0; n < 200; ++n) {
    ASSERT_EQ(*store->get_now(partition(1), key(n, static_cast<uint8_t>(n * 7), n), kBranch), value(static_cast<uint8_t>(n + 1))) << int(n);
  }
  EXPECT_EQ(*store->get_now(partition(1), key(3, 63, 63), kBranch), value(5));
  EXPECT_EQ(*store->get_now(partition(1), key(9, 0, 9), kBranch), value(2));
  EXPECT_FALSE(store->get_now(partition(1), key(7, 0, 1), kBranch));
  EXPECT_FALSE(store->get_now(partition(2), key(9, 0, 9), kBranch)) << "the batch's partition only";
}

// A key given many times among many items of its own bucket keeps the value given last, wherever the
// repetitions stand in the list.
TEST_F(MutableStoreTest, ABatchKeyGivenManyTimesAmongItsBucketKeepsItsLastValue) {
  auto store = open();
  std::vector<MutableStoreItem> items;
  for (uint32_t n = 0; n < 300; ++n) {
    KeyHash k = key(5, 0, static_cast<uint8_t>(n));
    k[4] = static_cast<uint8_t>(n >> 8);
    items.push_back({k, value(1)});
    if (n % 50 == 0) items.push_back({key(5, 0, 200), value(static_cast<uint8_t>(10 + n / 50))});
  }
  ASSERT_TRUE(testing::run(store->store_batch(partition(1), items, kBranch)));
  EXPECT_EQ(*store->get_now(partition(1), key(5, 0, 200), kBranch), value(15));
}

// An item whose bucket cannot be read fails the batch's result but stops none of the others.
TEST_F(MutableStoreTest, AnUnreadableBucketFailsOnlyItsOwnItems) {
  {
    auto store = open();
    ASSERT_TRUE(store->store_now(partition(1), key(4, 0, 1), kBranch, value(1)));
    ASSERT_TRUE(store->flush_now(true));
  }
  {
    std::ofstream broken(bucket_file_path(root(), 4, 0), std::ios::binary | std::ios::trunc);
    broken << "not a bucket";
  }
  auto store = open();
  std::vector<MutableStoreItem> items{{key(2, 0, 1), value(2)}, {key(4, 0, 2), value(3)}, {key(6, 0, 1), value(4)}};
  EXPECT_FALSE(testing::run(store->store_batch(partition(1), items, kBranch)));
  EXPECT_EQ(*store->get_now(partition(1), key(2, 0, 1), kBranch), value(2));
  EXPECT_EQ(*store->get_now(partition(1), key(6, 0, 1), kBranch), value(4));
}

TEST_F(MutableStoreTest, ConcurrentCompareAndSwapCountsEveryIncrement) {
  auto store = open();
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        for (;;) {
          auto current = store->get_now(partition(1), key(7, 7, 7), kBranch);
          MutableValue before = current ? *current : MutableValue{};
          MutableValue next = before;
          uint16_t count = static_cast<uint16_t>(next[30] << 8 | next[31]) + 1;
          next[30] = static_cast<uint8_t>(count >> 8);
          next[31] = static_cast<uint8_t>(count);
          if (*store->compare_and_swap_now(partition(1), key(7, 7, 7), before, next, kBranch) == before) break;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) (void)store->flush_now(false);
  });
  for (auto& thread : threads) thread.join();
  auto final_value = *store->get_now(partition(1), key(7, 7, 7), kBranch);
  EXPECT_EQ(final_value[30] << 8 | final_value[31], kThreads * kEach);
}

TEST_F(MutableStoreTest, DelayedFlushWritesTheBucket) {
  std::vector<std::function<void()>> pending;
  auto options = testing::kv_store_at(root(), 3, [&](std::chrono::seconds delay, std::function<void()> task) {
    EXPECT_EQ(delay.count(), 3);
    pending.push_back(std::move(task));
  });
  {
    auto store = LocalMutableStore::open(options).value();
    ASSERT_TRUE(store->store_now(partition(1), key(2, 0, 1), kBranch, value(1)));
    ASSERT_TRUE(store->store_now(partition(1), key(2, 0, 2), kBranch, value(2)));
    ASSERT_EQ(pending.size(), 1u) << "one delayed flush per bucket at a time";
    pending[0]();
  }
  auto store = LocalMutableStore::open(options).value();
  EXPECT_EQ(*store->get_now(partition(1), key(2, 0, 2), kBranch), value(2));
}

std::vector<uint8_t> mutable_file(uint32_t version, uint32_t count, size_t entries, size_t extra = 0,
                                  std::vector<uint32_t> index = {}) {
  std::vector<uint8_t> bytes(16 + 84 * entries + extra, 0);
  uint32_t header[4] = {version, 0, count, 0};
  std::memcpy(bytes.data(), header, 16);
  if (index.empty()) {
    for (uint32_t i = 0; i < entries; ++i) index.push_back(i);
  }
  if (!index.empty()) {
    std::memcpy(bytes.data() + 16, index.data(), 4 * std::min(index.size(), entries));
  }
  for (size_t i = 0; i < entries; ++i) bytes[16 + 4 * entries + 80 * i + 79] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST(MutableBucketFile, ReadingFiles) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> bytes;
    const char* expected;  // "<entries>@<version>" or a part of the error
  } cases[] = {
      {"no file", std::nullopt, "0@3"},
      {"header only", mutable_file(3, 5, 0), "0@3"},
      {"99 bytes", mutable_file(3, 1, 0, 83), "0@3"},
      {"one entry", mutable_file(3, 1, 1), "1@3"},
      {"count too large", mutable_file(3, 2, 1), "invalid count"},
      {"10 bytes", std::vector<uint8_t>(10, 0), "reading mutable store bucket header"},
      {"version 0", mutable_file(0, 1, 1), "1@0"},
      {"version 65535", mutable_file(0xFFFF, 1, 1), "1@65535"},
      {"version 4", mutable_file(4, 1, 1), "Incompatible store version"},
      {"version 65534", mutable_file(0xFFFE, 1, 1), "Incompatible store version"},
      {"trailing bytes", mutable_file(3, 3, 3, 50), "3@3"},
      {"index out of range", mutable_file(3, 2, 2, 0, {0, 2}), "out of range"},
      {"index repeated", mutable_file(3, 2, 2, 0, {1, 1}), "twice"},
      // Over a megabyte: read header first rather than in one call.
      {"large file", mutable_file(3, 12500, 12500), "12500@3"},
      {"large file, count too large", mutable_file(3, 12501, 12500), "invalid count"},
      {"large file, version 4", mutable_file(4, 12500, 12500), "Incompatible store version"},
      {"large file, index repeated", mutable_file(3, 12500, 12500, 0, std::vector<uint32_t>(12500, 7)), "twice"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    auto path = temp.path() / "index_00";
    if (c.bytes) testing::write_file(path, *c.bytes);
    auto read = read_mutable_bucket_file(path);
    std::string got = read ? fmt::format("{}@{}", read->entries.size(), read->version) : describe(read.error());
    EXPECT_THAT(got, HasSubstr(c.expected)) << c.name;
    if (read) {
      // Each entry and index number lands where the file has it.
      for (size_t i = 0; i < read->entries.size(); ++i) {
        ASSERT_EQ(read->entries[i].value[31], static_cast<uint8_t>(i + 1)) << c.name << " entry " << i;
        ASSERT_EQ(read->index[i], i) << c.name;
      }
    }
    if (c.bytes) {
      EXPECT_EQ(testing::read_file(path), *c.bytes) << c.name << ": the file is never changed";
    }
  }
}

// A bucket of nine entries, more than one chunk of them.
MutableBucket nine_entries() {
  MutableBucket bucket;
  for (uint8_t n : {5, 1, 9, 3, 7, 2, 8, 4, 6}) {
    MutableEntry entry{partition(n % 2), stored(key(0, 0, n), kBranch), value(n)};
    MutableLookup found = lookup_mutable_entry(bucket, entry.key, entry.partition);
    bucket.index.insert(bucket.index.begin() + static_cast<ptrdiff_t>(found.insert_at),
                        static_cast<uint32_t>(bucket.entries.size()));
    bucket.entries.push_back(entry);
  }
  return bucket;
}

TEST(MutableBucketFile, WriteAndReadBack) {
  TempDir temp;
  const MutableBucket bucket = nine_entries();
  auto path = temp.path() / "index_00.new";
  ASSERT_TRUE(write_mutable_bucket_file(bucket, 3, path, true));
  EXPECT_EQ(std::filesystem::file_size(path), 16u + 84 * 9);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "index_00.new.tmp"));
  auto read = read_mutable_bucket_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->index, bucket.index);
  for (uint8_t n = 1; n <= 9; ++n) {
    MutableLookup found = lookup_mutable_entry(*read, stored(key(0, 0, n), kBranch), partition(n % 2));
    ASSERT_TRUE(found.found) << int(n);
    EXPECT_EQ(read->entries[read->index[found.position]].value, value(n));
  }
}

// Each step of a write names itself when it fails, and the file it replaces stays as it was.
TEST(MutableBucketFile, AFailedWriteNamesItsStep) {
  const MutableBucket bucket = nine_entries();
  struct Case {
    const char* name;
    rlim_t size_limit;  // the largest file the process may write; 0: none
    bool parent_is_file;
    bool target_is_directory;
    const char* message;
  };
  const Case cases[] = {
      {"no directory can be made", 0, true, false, "opening mutable store bucket file for write"},
      {"no room for the header", 8, false, false, "writing mutable store bucket header"},
      {"no room for the index", 20, false, false, "writing mutable store bucket sorted index"},
      {"no room for the entries", 100, false, false, "writing mutable store bucket entries"},
      {"the target is a directory", 0, false, true, "renaming mutable store bucket temporary file"},
  };
  for (const Case& c : cases) {
    TempDir temp;
    std::filesystem::path path = temp.path() / "group" / "index_00";
    if (c.parent_is_file) testing::write_file(temp.path() / "group", std::vector<uint8_t>{1});
    if (c.target_is_directory) std::filesystem::create_directories(path / "inside");
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit != 0) {
      struct rlimit small = old_limit;
      small.rlim_cur = c.size_limit;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    auto written = write_mutable_bucket_file(bucket, 3, path, true);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written) << c.name;
    ASSERT_FALSE(written.error().trace.locations.empty()) << c.name;
    EXPECT_EQ(written.error().trace.locations.back().context.view(), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "group" / "index_00.tmp")) << c.name;
  }
}

}  // namespace
}  // namespace vesk::storage
