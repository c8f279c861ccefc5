// Crash recovery: a child process is stopped dead at a chosen point of a bucket write or a group
// commit, and the parent reopens the store to check that nothing written durably before was lost
// and that the interrupted change is either wholly there or wholly absent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "storage/local/fan_out.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_journal.h"
#include "storage/local/mutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using testing::TempDir;
using testing::address_at;
using testing::bytes_of;
using testing::partition;

constexpr int kCrashed = 42;
constexpr int kNotReached = 43;
constexpr int kChildFailed = 44;

struct FaultPoint {
  std::string_view what;
  std::string_view step;
  int skip;  // hits to let pass before the point fires
};

FaultPoint g_point;
bool g_fail_instead = false;
// The hooks run in the stores' parallel flush jobs: the count of hits is taken under this lock.
std::mutex g_point_mutex;

bool hook(std::string_view what, std::string_view step) {
  const std::lock_guard lock(g_point_mutex);
  if (what != g_point.what || step != g_point.step || g_point.skip-- > 0) return false;
  if (g_fail_instead) return true;
  ::_exit(kCrashed);
}

std::string point_name(const FaultPoint& point) {
  return std::string(point.what) + ":" + std::string(point.step) + "#" + std::to_string(point.skip);
}

void PrintTo(const FaultPoint& point, std::ostream* out) { *out << point_name(point); }

std::string test_name(const ::testing::TestParamInfo<FaultPoint>& info) {
  std::string name = point_name(info.param);
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// Runs `work` in a child process with the fault hook armed at `point`; returns the child's exit code.
template <class Work>
int run_until_crash(const FaultPoint& point, Work work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    g_point = point;
    set_fault_hook(&hook);
    ::_exit(work() ? kNotReached : kChildFailed);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Armed in this process: the step at `point` fails instead of stopping the process.
class FailingStep {
 public:
  explicit FailingStep(FaultPoint point) {
    g_point = point;
    g_fail_instead = true;
    set_fault_hook(&hook);
  }
  ~FailingStep() { disarm(); }
  void disarm() {
    set_fault_hook(nullptr);
    g_fail_instead = false;
  }
};

// --- content store -------------------------------------------------------------------------------

constexpr uint8_t kRecoveryGroup = 0x11;

std::vector<uint8_t> payload_of(uint32_t n) { return bytes_of("payload " + std::to_string(n)); }

bool put_range(LocalImmutableStore& store, uint32_t from, uint32_t to) {
  for (uint32_t n = from; n < to; ++n) {
    auto payload = payload_of(n);
    Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
    if (!store.put_now(partition(1), address_at(kRecoveryGroup, static_cast<uint8_t>(n * 13), n), header, payload, false)) {
      return false;
    }
  }
  return true;
}

// How many of the records `from` to `to` the store holds, each checked byte for byte.
uint32_t count_held(LocalImmutableStore& store, uint32_t from, uint32_t to) {
  uint32_t held = 0;
  for (uint32_t n = from; n < to; ++n) {
    auto got = store.get_now(partition(1), address_at(kRecoveryGroup, static_cast<uint8_t>(n * 13), n), QueryMatch::MatchFull);
    if (got && got->payload == payload_of(n)) ++held;
  }
  return held;
}

class ContentStoreCrash : public ::testing::TestWithParam<FaultPoint> {
 protected:
  std::shared_ptr<LocalImmutableStore> open() {
    auto store = LocalImmutableStore::open(testing::content_store_at(temp_.path() / "immutable"));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  // The durable part: records 0 to 599, flushed with sync at level 1.
  void write_durable_part() {
    auto store = open();
    ASSERT_TRUE(put_range(*store, 0, 600));
    ASSERT_TRUE(store->flush_now(true));
  }
  void expect_recovered(uint32_t interrupted_from, uint32_t interrupted_to) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(count_held(*store, 0, 600), 600u) << "records written durably before the crash";
    uint32_t interrupted = count_held(*store, interrupted_from, interrupted_to);
    EXPECT_TRUE(interrupted == 0 || interrupted == interrupted_to - interrupted_from)
        << interrupted << " of the interrupted change survived";
    auto dir = group_directory(temp_.path() / "immutable", kRecoveryGroup);
    EXPECT_FALSE(std::filesystem::exists(dir / "level.pending"));
    // The store goes on: the interrupted change can be made again and survives a reopening.
    ASSERT_TRUE(put_range(*store, interrupted_from, interrupted_to));
    ASSERT_TRUE(store->flush_now(true));
    store.reset();
    store = open();
    EXPECT_EQ(count_held(*store, 0, interrupted_to), interrupted_to);
  }
  TempDir temp_;
};

TEST_P(ContentStoreCrash, FanOutCommit) {
  write_durable_part();
  int code = run_until_crash(GetParam(), [&] {
    auto store = open();
    return store && put_range(*store, 600, 1200) && store->flush_now(true);
  });
  ASSERT_EQ(code, kCrashed) << point_name(GetParam());
  expect_recovered(600, 1200);
  EXPECT_EQ(open()->group_level(kRecoveryGroup), 32u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ContentStoreCrash,
    ::testing::Values(FaultPoint{"bucket", "written", 0}, FaultPoint{"bucket", "before_rename", 5},
                      FaultPoint{"bucket", "renamed", 31}, FaultPoint{"commit", "before_pending", 0},
                      FaultPoint{"level", "written", 0}, FaultPoint{"level", "renamed", 0},
                      FaultPoint{"commit", "rename", 0}, FaultPoint{"commit", "rename", 17},
                      FaultPoint{"commit", "before_marker", 0}, FaultPoint{"level", "renamed", 1},
                      FaultPoint{"commit", "before_unpending", 0}),
    test_name);

class ContentStoreBucketWriteCrash : public ContentStoreCrash {};

TEST_P(ContentStoreBucketWriteCrash, InPlaceWrite) {
  write_durable_part();
  int code = run_until_crash(GetParam(), [&] {
    auto store = open();
    return store && put_range(*store, 600, 650) && store->flush_now(true);
  });
  ASSERT_EQ(code, kCrashed) << point_name(GetParam());
  expect_recovered(600, 650);
}

INSTANTIATE_TEST_SUITE_P(Points, ContentStoreBucketWriteCrash,
                         ::testing::Values(FaultPoint{"bucket", "written", 0}, FaultPoint{"bucket", "before_rename", 0},
                                           FaultPoint{"bucket", "renamed", 0}),
                         test_name);

TEST(ContentStoreFirstCommitCrash, NewStoreOpensAfterEveryCrashPoint) {
  for (FaultPoint point : {FaultPoint{"level", "written", 0}, FaultPoint{"level", "renamed", 0},
                           FaultPoint{"bucket", "written", 0}, FaultPoint{"bucket", "before_rename", 0},
                           FaultPoint{"bucket", "renamed", 0}}) {
    TempDir temp;
    auto root = temp.path() / "immutable";
    int code = run_until_crash(point, [&] {
      auto store = LocalImmutableStore::open(testing::content_store_at(root));
      return store && put_range(**store, 0, 10) && (*store)->flush_now(true);
    });
    ASSERT_EQ(code, kCrashed) << point_name(point);
    auto store = LocalImmutableStore::open(testing::content_store_at(root));
    ASSERT_TRUE(store) << point_name(point);
    uint32_t held = count_held(**store, 0, 10);
    EXPECT_TRUE(held == 0 || held == 10) << point_name(point) << ": " << held;
  }
}

TEST(ContentStoreFailedWrites, FailedStepLeavesChangesDirtyForTheNextFlush) {
  for (FaultPoint point : {FaultPoint{"bucket", "before_rename", 0}, FaultPoint{"bucket", "written", 3},
                           FaultPoint{"commit", "before_pending", 0}, FaultPoint{"commit", "rename", 2},
                           FaultPoint{"commit", "before_marker", 0}}) {
    TempDir temp;
    auto root = temp.path() / "immutable";
    {
      auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
      ASSERT_TRUE(put_range(*store, 0, 600));
      ASSERT_TRUE(store->flush_now(true));
      ASSERT_TRUE(put_range(*store, 600, 1200));
      FailingStep failing(point);
      EXPECT_FALSE(store->flush_now(true)) << point_name(point);
      failing.disarm();
      ASSERT_TRUE(store->flush_now(true)) << point_name(point);
    }
    auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
    EXPECT_EQ(count_held(*store, 0, 1200), 1200u) << point_name(point);
    EXPECT_FALSE(std::filesystem::exists(group_directory(root, kRecoveryGroup) / "level.pending")) << point_name(point);
  }
}

// --- content store: one flush over many groups ----------------------------------------------------

// Twenty records in each of six groups per round, every group at level 1 (one bucket file each).
constexpr uint8_t kFirstSpreadGroup = 0x40;
constexpr uint32_t kSpreadGroups = 6;
constexpr uint32_t kSpreadRecords = 20;

AddressWithId spread_address(uint32_t group, uint32_t n) {
  return address_at(static_cast<uint8_t>(kFirstSpreadGroup + group), static_cast<uint8_t>(n * 13), n);
}

bool put_spread(LocalImmutableStore& store, uint32_t round) {
  for (uint32_t g = 0; g < kSpreadGroups; ++g) {
    for (uint32_t n = round * kSpreadRecords; n < (round + 1) * kSpreadRecords; ++n) {
      auto payload = payload_of(n);
      Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
      if (!store.put_now(partition(1), spread_address(g, n), header, payload, false)) return false;
    }
  }
  return true;
}

// How many records of `round` group `g` holds, each checked byte for byte.
uint32_t held_of_round(LocalImmutableStore& store, uint32_t g, uint32_t round) {
  uint32_t held = 0;
  for (uint32_t n = round * kSpreadRecords; n < (round + 1) * kSpreadRecords; ++n) {
    auto got = store.get_now(partition(1), spread_address(g, n), QueryMatch::MatchFull);
    if (got && got->payload == payload_of(n)) ++held;
  }
  return held;
}

// The groups that hold the whole of round 1; fails the test when a group holds part of it or lost
// anything of round 0.
uint32_t groups_with_round_one(LocalImmutableStore& store, const std::string& name) {
  uint32_t whole = 0;
  for (uint32_t g = 0; g < kSpreadGroups; ++g) {
    EXPECT_EQ(held_of_round(store, g, 0), kSpreadRecords) << name << ": group " << g << " lost a durable record";
    const uint32_t held = held_of_round(store, g, 1);
    EXPECT_TRUE(held == 0 || held == kSpreadRecords) << name << ": group " << g << " holds " << held;
    whole += held == kSpreadRecords;
  }
  return whole;
}

TEST(ContentStoreSpreadFlushCrash, EveryGroupIsOldOrNewAndNoFileIsInPlaceBeforeAllAreSynced) {
  struct Case {
    FaultPoint point;
    uint32_t new_groups;  // groups that hold round 1 after reopening: the bucket files renamed
  };
  const Case cases[] = {
      {{"bucket", "written", 0}, 0},       {{"bucket", "written", 5}, 0},  {{"bucket", "before_rename", 0}, 0},
      {{"bucket", "before_rename", 3}, 3}, {{"bucket", "renamed", 0}, 1},  {{"bucket", "renamed", 5}, 6},
  };
  for (const Case& c : cases) {
    const std::string name = point_name(c.point);
    TempDir temp;
    auto root = temp.path() / "immutable";
    {
      auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
      ASSERT_TRUE(put_spread(*store, 0));
      ASSERT_TRUE(store->flush_now(true));
    }
    int code = run_until_crash(c.point, [&] {
      auto store = LocalImmutableStore::open(testing::content_store_at(root));
      return store && put_spread(**store, 1) && (*store)->flush_now(true);
    });
    ASSERT_EQ(code, kCrashed) << name;
    auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
    EXPECT_EQ(groups_with_round_one(*store, name), c.new_groups) << name;
  }
}

std::atomic<int> g_bucket_renames_to_pass{0};

// Fails one bucket file's rename, after `g_bucket_renames_to_pass` others, from any thread.
bool fail_one_bucket_rename(std::string_view what, std::string_view step) {
  return what == "bucket" && step == "before_rename" && g_bucket_renames_to_pass.fetch_sub(1) == 0;
}

TEST(ContentStoreSpreadFlushFailure, AFailingGroupIsReportedAndKeptForTheNextFlushWhileTheOthersArePutInPlace) {
  for (bool concurrent : {false, true}) {
    const std::string name = concurrent ? "flush" : "flush_now";
    TempDir temp;
    auto root = temp.path() / "immutable";
    {
      auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
      ASSERT_TRUE(put_spread(*store, 0));
      ASSERT_TRUE(store->flush_now(true));
      ASSERT_TRUE(put_spread(*store, 1));
      g_bucket_renames_to_pass = 2;
      set_fault_hook(&fail_one_bucket_rename);
      auto flushed = concurrent ? testing::run(store->flush(true)) : store->flush_now(true);
      set_fault_hook(nullptr);
      ASSERT_FALSE(flushed) << name;
      EXPECT_THAT(describe(flushed.error()), ::testing::HasSubstr("Failed to flush store to disk")) << name;
      {
        auto reopened = LocalImmutableStore::open(testing::content_store_at(root)).value();
        EXPECT_EQ(groups_with_round_one(*reopened, name), kSpreadGroups - 1) << name;
      }
      ASSERT_TRUE(store->flush_now(true)) << name;
    }
    auto store = LocalImmutableStore::open(testing::content_store_at(root)).value();
    EXPECT_EQ(groups_with_round_one(*store, name), kSpreadGroups) << name;
  }
}

// --- key-value store -----------------------------------------------------------------------------

KeyHash kv_key(uint32_t n) {
  KeyHash key{};
  key[0] = 0x22;
  key[1] = static_cast<uint8_t>(n * 5);
  key[3] = static_cast<uint8_t>(n);
  key[4] = static_cast<uint8_t>(n >> 8);
  return key;
}

MutableValue kv_value(uint32_t n) {
  MutableValue value{};
  value[0] = 1;
  value[30] = static_cast<uint8_t>(n >> 8);
  value[31] = static_cast<uint8_t>(n);
  return value;
}

constexpr uint32_t kKeyType = static_cast<uint32_t>(StorePartition::BranchLatestPointer);

bool store_range(LocalMutableStore& store, uint32_t from, uint32_t to) {
  for (uint32_t n = from; n < to; ++n) {
    if (!store.store_now(partition(1), kv_key(n), kKeyType, kv_value(n))) return false;
  }
  return true;
}

uint32_t count_values(LocalMutableStore& store, uint32_t from, uint32_t to) {
  uint32_t held = 0;
  for (uint32_t n = from; n < to; ++n) {
    auto got = store.get_now(partition(1), kv_key(n), kKeyType);
    held += got && *got == kv_value(n);
  }
  return held;
}

class KeyValueStoreCrash : public ::testing::TestWithParam<FaultPoint> {};

TEST_P(KeyValueStoreCrash, FanOutCommit) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  {
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    ASSERT_TRUE(store_range(*store, 0, 500));
    ASSERT_TRUE(store->flush_now(true));
  }
  int code = run_until_crash(GetParam(), [&] {
    auto store = LocalMutableStore::open(testing::kv_store_at(root));
    return store && store_range(**store, 500, 1100) && (*store)->flush_now(true);
  });
  ASSERT_EQ(code, kCrashed) << point_name(GetParam());
  auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
  EXPECT_EQ(count_values(*store, 0, 500), 500u);
  uint32_t interrupted = count_values(*store, 500, 1100);
  EXPECT_TRUE(interrupted == 0 || interrupted == 600) << interrupted;
  ASSERT_TRUE(store_range(*store, 500, 1100));
  ASSERT_TRUE(store->flush_now(true));
  store = LocalMutableStore::open(testing::kv_store_at(root)).value();
  EXPECT_EQ(count_values(*store, 0, 1100), 1100u);
  EXPECT_EQ(store->group_level(0x22), 32u);
}

INSTANTIATE_TEST_SUITE_P(Points, KeyValueStoreCrash,
                         ::testing::Values(FaultPoint{"bucket", "written", 2}, FaultPoint{"bucket", "renamed", 31},
                                           FaultPoint{"level", "renamed", 0}, FaultPoint{"commit", "rename", 9},
                                           FaultPoint{"commit", "before_marker", 0},
                                           FaultPoint{"commit", "before_unpending", 0}),
                         test_name);

// One flush writes values of many groups, so many bucket files: stopped anywhere, the reopened store
// holds all of them or none, never some; what the flush before it wrote stays in any case.
KeyHash spread_key(uint32_t n) {
  KeyHash key{};
  key[0] = static_cast<uint8_t>(n * 7);
  key[1] = static_cast<uint8_t>(n);
  key[5] = 0x5a;
  return key;
}

// How many of the keys `key_of(0)` to `key_of(keys - 1)` hold their value of `round`.
template <class KeyOf>
uint32_t count_held(LocalMutableStore& store, uint32_t round, uint32_t keys, KeyOf key_of) {
  uint32_t held = 0;
  for (uint32_t n = 0; n < keys; ++n) {
    auto got = store.get_now(partition(1), key_of(n), kKeyType);
    held += got && *got == kv_value(round * 100 + n);
  }
  return held;
}

// Stores the value of `round` under each of those keys.
template <class KeyOf>
bool store_round(LocalMutableStore& store, uint32_t round, uint32_t keys, KeyOf key_of) {
  for (uint32_t n = 0; n < keys; ++n) {
    if (!store.store_now(partition(1), key_of(n), kKeyType, kv_value(round * 100 + n))) return false;
  }
  return true;
}

uint32_t count_spread(LocalMutableStore& store, uint32_t round) { return count_held(store, round, 40, spread_key); }
bool store_spread(LocalMutableStore& store, uint32_t round) { return store_round(store, round, 40, spread_key); }

TEST(KeyValueStoreFlushCrash, AFlushStoppedBetweenBucketFilesIsWholeOrAbsentAfterReopening) {
  struct Case {
    FaultPoint point;
    uint32_t expected;  // values of the stopped flush held after reopening
  };
  const Case cases[] = {
      {{"mutable_journal", "written", 0}, 0},   {{"mutable_journal", "renamed", 0}, 40},
      {{"bucket", "before_rename", 0}, 40},     {{"bucket", "renamed", 0}, 40},
      {{"bucket", "renamed", 17}, 40},          {{"bucket", "renamed", 39}, 40},
  };
  for (const Case& c : cases) {
    TempDir temp;
    auto root = temp.path() / "mutable";
    {
      auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
      ASSERT_TRUE(store_spread(*store, 1));
      ASSERT_TRUE(store->flush_now(false));
    }
    int code = run_until_crash(c.point, [&] {
      auto store = LocalMutableStore::open(testing::kv_store_at(root));
      return store && store_spread(**store, 2) && (*store)->flush_now(false);
    });
    ASSERT_EQ(code, kCrashed) << point_name(c.point);
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    EXPECT_EQ(count_spread(*store, 2), c.expected) << point_name(c.point);
    EXPECT_EQ(count_spread(*store, 1), 40 - c.expected) << point_name(c.point);
    EXPECT_FALSE(std::filesystem::exists(journal_path(root))) << point_name(c.point);
  }
}

TEST(KeyValueStoreFlushCrash, AFlushThatFailsKeepsItsJournalUntilAFlushSucceeds) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
  ASSERT_TRUE(store_spread(*store, 1));
  {
    FailingStep failing(FaultPoint{"bucket", "written", 3});
    EXPECT_FALSE(store->flush_now(false));
  }
  EXPECT_TRUE(std::filesystem::exists(journal_path(root)));
  ASSERT_TRUE(store->flush_now(false));
  EXPECT_FALSE(std::filesystem::exists(journal_path(root)));
  store.reset();
  EXPECT_EQ(count_spread(**LocalMutableStore::open(testing::kv_store_at(root)), 1), 40u);
}

// Keys of one group and one bucket (their first two bytes alike), unless given another group.
KeyHash one_bucket_key(uint32_t n, uint8_t group = 0x21) {
  KeyHash key{};
  key[0] = group;
  key[1] = 0x40;
  key[5] = static_cast<uint8_t>(n);
  key[9] = 0xc3;
  return key;
}

// Ten keys: the first five in group 0x21, the others in `second_group`.
auto ten_keys(uint8_t second_group) {
  return [second_group](uint32_t n) { return one_bucket_key(n, n < 5 ? 0x21 : second_group); };
}

uint32_t count_one_bucket(LocalMutableStore& store, uint32_t round, uint8_t second_group) {
  return count_held(store, round, 10, ten_keys(second_group));
}

bool store_one_bucket(LocalMutableStore& store, uint32_t round, uint8_t second_group) {
  return store_round(store, round, 10, ten_keys(second_group));
}

// A flush whose changes all lie in one bucket file lands whole by that file's rename, so it writes no
// journal: stopped anywhere, the reopened store holds all of its values or none. A flush of two
// groups' bucket files is journaled as before.
TEST(KeyValueStoreFlushCrash, AFlushOfOneBucketFileIsWholeOrAbsentWithoutAJournal) {
  struct Case {
    FaultPoint point;
    uint8_t second_group;  // 0x21: every key in one bucket; 0x22: half of them in another group's
    bool crashes;
    uint32_t expected;  // values of the stopped flush held after reopening
  };
  const Case cases[] = {
      {{"mutable_journal", "written", 0}, 0x21, false, 10}, {{"bucket", "before_rename", 0}, 0x21, true, 0},
      {{"bucket", "renamed", 0}, 0x21, true, 10},           {{"mutable_journal", "written", 0}, 0x22, true, 0},
      {{"bucket", "renamed", 0}, 0x22, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(point_name(c.point) + (c.second_group == 0x21 ? " one bucket" : " two groups"));
    TempDir temp;
    auto root = temp.path() / "mutable";
    {
      auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
      ASSERT_TRUE(store_one_bucket(*store, 1, c.second_group));
      ASSERT_TRUE(store->flush_now(true));
    }
    int code = run_until_crash(c.point, [&] {
      auto store = LocalMutableStore::open(testing::kv_store_at(root));
      return store && store_one_bucket(**store, 2, c.second_group) && (*store)->flush_now(false);
    });
    EXPECT_EQ(code == kCrashed, c.crashes);
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    EXPECT_EQ(count_one_bucket(*store, 2, c.second_group), c.expected);
    EXPECT_EQ(count_one_bucket(*store, 1, c.second_group), 10 - c.expected);
    EXPECT_FALSE(std::filesystem::exists(journal_path(root)));
  }
}

// A journal left by a failed flush is replaced even by a flush of one bucket file, which would land
// whole on its own: stopped after that file's rename, the next opening must not apply the journal's
// older value over it. The failed flush puts the lower group's bucket file in place and fails to
// rename the higher one's, so that the flush after it has the higher group's bucket alone to write.
TEST(KeyValueStoreFlushCrash, AFlushOfOneBucketFileAfterAFailedFlushReplacesItsJournal) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  const KeyHash low = one_bucket_key(1), high = one_bucket_key(2, 0x22);
  int code = run_until_crash(FaultPoint{"nothing", "nothing", 0}, [&] {
    auto store = LocalMutableStore::open(testing::kv_store_at(root));
    if (!store || !(*store)->store_now(partition(1), low, kKeyType, kv_value(1)) ||
        !(*store)->store_now(partition(1), high, kKeyType, kv_value(1))) {
      return false;
    }
    {
      FailingStep failing(FaultPoint{"bucket", "before_rename", 1});
      if ((*store)->flush_now(false) || !std::filesystem::exists(journal_path(root))) return false;
    }
    g_point = FaultPoint{"bucket", "renamed", 0};
    set_fault_hook(&hook);
    return (*store)->store_now(partition(1), high, kKeyType, kv_value(3)) && (*store)->flush_now(false);
  });
  ASSERT_EQ(code, kCrashed);
  auto reopened = LocalMutableStore::open(testing::kv_store_at(root)).value();
  EXPECT_EQ(*reopened->get_now(partition(1), low, kKeyType), kv_value(1));
  EXPECT_EQ(*reopened->get_now(partition(1), high, kKeyType), kv_value(3));
  EXPECT_FALSE(std::filesystem::exists(journal_path(root)));
}

// A batch large enough to be stored and flushed in steps of groups. A point past which every file
// step fails stands for a process stopped there: nothing after it reaches the disk, and the store is
// dropped unflushed. Reopened, each group is old or new, the new ones are the batch's first groups
// in step order, and the changes noted before the batch are there as soon as any of it is (they are
// in every step's journal), both or neither.
constexpr uint32_t kBatchItems = static_cast<uint32_t>(LocalMutableStore::kWholeBatchItems) + 4464;  // 70,000

// Spread over every group, and with varied middle bytes, as the hashes that real keys are.
KeyHash batch_key(uint32_t n) {
  KeyHash key{};
  key[0] = static_cast<uint8_t>(n);
  key[1] = static_cast<uint8_t>(n >> 8);
  key[3] = static_cast<uint8_t>(n >> 16);
  key[4] = 0xb7;
  const uint64_t mixed = (n + 1) * 0x9E3779B97F4A7C15ull;
  std::memcpy(key.data() + 8, &mixed, sizeof mixed);
  return key;
}

std::vector<MutableStoreItem> batch_items() {
  std::vector<MutableStoreItem> items;
  for (uint32_t n = 0; n < kBatchItems; ++n) items.push_back({batch_key(n), kv_value(n)});
  return items;
}

// For each group, whether the store holds all of the batch's items in it (1), none (0) or some (-1).
std::array<int, 256> batch_groups_held(LocalMutableStore& store) {
  std::array<uint32_t, 256> held{}, total{};
  for (uint32_t n = 0; n < kBatchItems; ++n) {
    auto got = store.get_now(partition(1), batch_key(n), kKeyType);
    held[n % 256] += got && *got == kv_value(n);
    ++total[n % 256];
  }
  std::array<int, 256> whole{};
  for (unsigned g = 0; g < 256; ++g) whole[g] = held[g] == total[g] ? 1 : held[g] == 0 ? 0 : -1;
  return whole;
}

std::array<int, 256> every_group_whole() {
  std::array<int, 256> all{};
  all.fill(1);
  return all;
}

bool g_tripped = false;

bool fail_from_point_on(std::string_view what, std::string_view step) {
  const std::lock_guard lock(g_point_mutex);
  if (!g_tripped && what == g_point.what && step == g_point.step && g_point.skip-- == 0) g_tripped = true;
  return g_tripped;
}

TEST(KeyValueStoreBatchCrash, AStepStoppedAnywhereLeavesWholeGroupsInStepOrderWithEveryEarlierChange) {
  struct Case {
    FaultPoint point;
    unsigned groups_new;  // of the batch, held after reopening
  };
  const Case cases[] = {
      {{"mutable_journal", "written", 0}, 0},  {{"mutable_journal", "renamed", 0}, 32},
      {{"bucket", "renamed", 5}, 32},          {{"bucket", "before_rename", 0}, 32},
      {{"mutable_journal", "renamed", 1}, 64}, {{"bucket", "renamed", 40}, 64},
      {{"mutable_journal", "renamed", 7}, 256}, {{"none", "none", 0}, 256},
  };
  const KeyHash early_low = kv_key(1000), early_high = spread_key(36);  // groups 0x22 and 0xfc
  for (const Case& c : cases) {
    const std::string name = point_name(c.point);
    TempDir temp;
    auto root = temp.path() / "mutable";
    {
      auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
      ASSERT_TRUE(store_range(*store, 0, 100)) << name;
      ASSERT_TRUE(store->flush_now(false)) << name;
    }
    {
      auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
      ASSERT_TRUE(store->store_now(partition(1), early_low, kKeyType, kv_value(7001))) << name;
      ASSERT_TRUE(store->store_now(partition(1), early_high, kKeyType, kv_value(7002))) << name;
      g_point = c.point;
      g_tripped = false;
      set_fault_hook(&fail_from_point_on);
      auto stored = testing::run(store->store_batch(partition(1), batch_items(), kKeyType));
      set_fault_hook(nullptr);
      EXPECT_EQ(stored.has_value(), !g_tripped) << name;
    }
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    EXPECT_EQ(count_values(*store, 0, 100), 100u) << name;
    const std::array<int, 256> whole = batch_groups_held(*store);
    for (unsigned g = 0; g < 256; ++g) {
      EXPECT_EQ(whole[g], g < c.groups_new ? 1 : 0) << name << " group " << g;
    }
    const bool low = store->get_now(partition(1), early_low, kKeyType).has_value();
    const bool high = store->get_now(partition(1), early_high, kKeyType).has_value();
    EXPECT_EQ(low, c.groups_new > 0) << name;
    EXPECT_EQ(high, c.groups_new > 0) << name;
  }
}

// Each step writes its groups once, so the flush after the batch has no bucket file left to write;
// a step that fails keeps its changes, and the flush after it writes them. Counted from the flush's
// blocking jobs, which run side by side.
std::atomic<int> g_bucket_renames{0};

bool count_bucket_renames(std::string_view what, std::string_view step) {
  g_bucket_renames += what == "bucket" && step == "renamed";
  return false;
}

TEST(KeyValueStoreBatchSteps, EachGroupIsWrittenOnceAndTheNextFlushHasNothingLeft) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  {
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    g_bucket_renames = 0;
    set_fault_hook(&count_bucket_renames);
    ASSERT_TRUE(testing::run(store->store_batch(partition(1), batch_items(), kKeyType)));
    EXPECT_EQ(g_bucket_renames.load(), 256) << "one bucket file per group, at level 1";
    EXPECT_FALSE(std::filesystem::exists(journal_path(root)));
    g_bucket_renames = 0;
    ASSERT_TRUE(store->flush_now(false));
    set_fault_hook(nullptr);
    EXPECT_EQ(g_bucket_renames.load(), 0);
  }
  EXPECT_EQ(batch_groups_held(**LocalMutableStore::open(testing::kv_store_at(root))), every_group_whole());
}

// The steps give back their buckets' memory: none of the batch's keys is answered from memory
// afterwards. A durable flush then writes every bucket written without a sync again, from its
// file's entries, so that none is written empty.
TEST(KeyValueStoreBatchSteps, TheStepsLeaveTheirBucketsOnDiskAndADurableFlushWritesThemWhole) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  {
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    ASSERT_TRUE(testing::run(store->store_batch(partition(1), batch_items(), kKeyType)));
    std::vector<KeyHash> keys;
    for (uint32_t n = 0; n < kBatchItems; n += 97) keys.push_back(batch_key(n));
    std::vector<MutableAnswerAtHand> answers(keys.size());
    store->get_many_if_at_hand(partition(1), keys, kKeyType, answers);
    EXPECT_TRUE(std::none_of(answers.begin(), answers.end(), [](const auto& answer) { return answer.at_hand; }));
    ASSERT_TRUE(store->flush_now(true));
  }
  EXPECT_EQ(batch_groups_held(**LocalMutableStore::open(testing::kv_store_at(root))), every_group_whole());
}

TEST(KeyValueStoreBatchSteps, AFailedStepKeepsItsChangesForTheNextFlush) {
  TempDir temp;
  auto root = temp.path() / "mutable";
  const std::array<int, 256> all = every_group_whole();
  {
    auto store = LocalMutableStore::open(testing::kv_store_at(root)).value();
    {
      FailingStep failing(FaultPoint{"bucket", "written", 40});
      EXPECT_FALSE(testing::run(store->store_batch(partition(1), batch_items(), kKeyType)));
    }
    EXPECT_TRUE(std::filesystem::exists(journal_path(root))) << "the failed step's changes are journaled";
    EXPECT_EQ(batch_groups_held(*store), all);
    ASSERT_TRUE(store->flush_now(false));
    EXPECT_FALSE(std::filesystem::exists(journal_path(root)));
  }
  EXPECT_EQ(batch_groups_held(**LocalMutableStore::open(testing::kv_store_at(root))), all);
}

}  // namespace
}  // namespace vesk::storage
