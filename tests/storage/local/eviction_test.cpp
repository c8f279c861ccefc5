/*
 * Checks which records eviction takes out of a local store and which it has to leave. Two plain
 * tests pass numbers and flags straight to the sizing and candidate functions. The fixture tests
 * write one bucket file under a temporary root, open a store on it, run `evict` to its end and
 * compare the surviving record numbers. Seeding comes before opening, since the store takes its
 * records from that file.
 */
#include "storage/local/eviction.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "storage/local/immutable_store.h"
#include "storage/local/seeded_bucket.h"

namespace vesk::storage {
namespace {

using testing::Seed;
using testing::TempDir;
using testing::partition;

// Keeps the calls as pairs of name and value in order of arrival, so one comparison covers which
// calls came, with what values and in what order. The lock lets them come from another thread than
// the reader's.
class RecordingEvictionProgress final : public MaintenanceProgress {
 public:
  void eviction_started(uint64_t value) override { note("started", value); }
  void eviction_progress(uint64_t value) override { note("progress", value); }
  void eviction_finished(uint64_t value) override { note("finished", value); }
  void compaction_started(uint64_t value) override { note("compaction_started", value); }
  void compaction_progress(uint64_t value) override { note("compaction_progress", value); }
  void compaction_finished(uint64_t value) override { note("compaction_finished", value); }

  std::vector<std::pair<std::string, uint64_t>> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  void note(const char* what, uint64_t value) {
    std::lock_guard guard(lock_);
    calls_.emplace_back(what, value);
  }
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, uint64_t>> calls_;
};

// A store whose group 0 holds one bucket file of seeded records, its other groups nothing. With a
// target percentage of 10 a capacity of 7,680 gives group 0 a per-bucket target of 3 records.
class EvictionTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kCapacityForThree = 7680;

  std::filesystem::path root() const { return temp_.path() / "immutable"; }

  void seed_bucket(const std::vector<Seed>& seeds) { testing::seed_bucket(root(), 0, seeds); }

  std::shared_ptr<LocalImmutableStore> open(bool shared_store, bool state_bit_only = false) {
    ImmutableStoreSettings settings;
    // Has to stay 10 for `kCapacityForThree` to mean three records: 7,680 * 10 / 100 = 768, and
    // 768 / 256 = 3.
    settings.eviction_target_percent = 10;
    settings.shared_store = shared_store;
    settings.evict_state_bit_only = state_bit_only;
    auto store = LocalImmutableStore::open(testing::content_store_at(root(), settings));
    EXPECT_TRUE(store) << describe(store.error());
    EXPECT_TRUE((*store)->load_all_buckets());
    return *store;
  }

  // The numbers of the seeded records still in the store, in ascending order.
  static std::vector<uint32_t> kept(LocalImmutableStore& store, const std::vector<Seed>& seeds) {
    std::vector<uint32_t> numbers;
    // Nothing is sorted here: the result follows the order of `seeds`, so callers pass them by
    // ascending number.
    for (const Seed& seed : seeds) {
      auto match = store.query_match_now(partition(1), testing::seeded_address(0, seed), QueryMatch::MatchFull);
      EXPECT_TRUE(match);
      if (match && *match == QueryMatch::MatchFull) numbers.push_back(seed.n);
    }
    return numbers;
  }

  TempDir temp_;
};

// The targets fit capacity * percent / 100 / 256 / buckets, rounded down: 2,000,000 at 70 percent
// is 1,400,000, which gives 5,468 for one bucket and 170 for 32.
TEST(EvictionRules, PerBucketTargetAndEvictorCapacity) {
  struct Case {
    uint64_t capacity, percent, buckets, target;
  };
  // The last case overflows 64 bits before the division.
  for (const Case& c : {Case{2'000'000, 70, 1, 5'468}, Case{2'000'000, 70, 32, 170}, Case{7680, 10, 1, 3},
                        Case{1000, 70, 256, 0}, Case{UINT64_MAX, 99, 1, 71'337'018'097'548'656}}) {
    EXPECT_EQ(bucket_eviction_target(c.capacity, c.percent, c.buckets), c.target) << c.capacity << " " << c.buckets;
  }
  EXPECT_EQ(evictor_capacity(1000), kMinEvictorCapacity);
  EXPECT_EQ(evictor_capacity(5'000'000), 5'000'000u);
}

TEST(EvictionRules, OnlySharedStoresMayDropContentTheServerDoesNotHold) {
  ImmutableData local_only{};
  ImmutableData remote_held{.flags = kEntryRemoteHeld};
  struct Case {
    bool shared_store, state_bit_only, local_only_goes;
  };
  // Local-only content may go in one of the four combinations, a shared store without the
  // state-bit restriction.
  for (const Case& c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, true},
                        Case{true, true, false}}) {
    ImmutableStoreSettings settings;
    settings.shared_store = c.shared_store;
    settings.evict_state_bit_only = c.state_bit_only;
    EvictionPolicy policy = eviction_policy(settings);
    EXPECT_EQ(is_eviction_candidate(local_only, policy), c.local_only_goes) << c.shared_store << c.state_bit_only;
    EXPECT_TRUE(is_eviction_candidate(remote_held, policy));
  }
}

TEST_F(EvictionTest, SharedStoreKeepsEachBucketAtItsTargetAndDropsTheOldestDurably) {
  auto all = testing::aging_seeds(8, false);
  seed_bucket(all);
  {
    auto store = open(/*shared_store=*/true);
    auto progress = std::make_shared<RecordingEvictionProgress>();
    ASSERT_TRUE(testing::run(store->evict(kCapacityForThree, progress)));
    // Eight records against a target of three leave five to drop, the value of both later progress
    // calls; the started call carries the capacity instead.
    EXPECT_EQ(kept(*store, all), (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(store->total_size_now(), 3u);
    using Calls = std::vector<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(progress->calls(), (Calls{{"started", kCapacityForThree}, {"progress", 5}, {"finished", 5}}));
    // The flush has to come before the reopening, whose count is read from the files.
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  auto reopened = open(true);
  EXPECT_EQ(reopened->total_size_now(), 3u);
}

TEST_F(EvictionTest, RepositoryStoreKeepsContentOnlyItHolds) {
  // Odd numbers are held by the server too; only they may go, the oldest first.
  std::vector<Seed> all;
  for (uint32_t n = 0; n < 14; ++n) all.push_back({n, 1000 + n, n % 2 == 1});
  seed_bucket(all);
  auto store = open(/*shared_store=*/false);
  ASSERT_TRUE(testing::run(store->evict(kCapacityForThree, nullptr)));
  // The target applies to the seven odd candidates alone: 7 - 3 = 4 go, namely 1, 3, 5 and 7. The
  // even records do not use it up, so ten remain in a bucket with a target of three.
  EXPECT_EQ(kept(*store, all), (std::vector<uint32_t>{0, 2, 4, 6, 8, 9, 10, 11, 12, 13}));
}

TEST_F(EvictionTest, RepositoryStoreFullOfLocalContentEvictsNothing) {
  auto all = testing::aging_seeds(12, false);
  seed_bucket(all);
  auto store = open(/*shared_store=*/false);
  auto progress = std::make_shared<RecordingEvictionProgress>();
  // A capacity of 1 brings the target down to 0, so the records survive for want of a candidate,
  // not because there is room. With nothing to drop, not even the started call is made.
  ASSERT_TRUE(testing::run(store->evict(1, progress)));
  EXPECT_EQ(store->total_size_now(), 12u);
  EXPECT_TRUE(progress->calls().empty());
}

TEST_F(EvictionTest, RecordsTiedAtTheCutoffAllGo) {
  // Four over the target of three: the fourth oldest shares its time with the fifth, so both go.
  std::vector<Seed> all{{0, 50, false}, {1, 50, false}, {2, 60, false}, {3, 90, false},
                        {4, 90, false}, {5, 95, false}, {6, 99, false}};
  seed_bucket(all);
  auto store = open(true);
  ASSERT_TRUE(testing::run(store->evict(kCapacityForThree, nullptr)));
  // Dropping both tied records leaves two, one below the target.
  EXPECT_EQ(kept(*store, all), (std::vector<uint32_t>{5, 6}));
}

TEST_F(EvictionTest, SharedStoreRestrictedToServerHeldRecords) {
  auto all = testing::aging_seeds(10, false);
  seed_bucket(all);
  auto store = open(/*shared_store=*/true, /*state_bit_only=*/true);
  ASSERT_TRUE(testing::run(store->evict(1, nullptr)));
  EXPECT_EQ(store->total_size_now(), 10u);
}

TEST_F(EvictionTest, AStoreShuttingDownIsLeftAlone) {
  auto all = testing::aging_seeds(8, false);
  seed_bucket(all);
  auto store = open(true);
  ASSERT_TRUE(testing::run(store->shutdown()));
  // Eviction after shutdown still reports success; on a running store five of these eight would
  // go.
  ASSERT_TRUE(testing::run(store->evict(kCapacityForThree, nullptr)));
  EXPECT_EQ(store->total_size_now(), 8u);
}

}  // namespace
}  // namespace vesk::storage
