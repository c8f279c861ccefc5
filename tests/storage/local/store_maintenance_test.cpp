/*
 * Checks when eviction and compaction run, with which arguments, and how their loops end.
 * `ScriptedStore` replays prepared compaction results and records the calls, which suits tests of
 * order and arguments, while the fixture opens real stores on disk for loading, shutdown and
 * flushing. `MaintenanceTracker` is tested through its limits: passing one sets a request flag and
 * starts at most one background task. Log capture and fault hooks are process-wide, so a test
 * holds one `MaintenanceLog` at a time and clears its hook before it ends.
 */
#include "storage/local/store_maintenance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "storage/local/fault_injection.h"
#include "storage/local/seeded_bucket.h"
#include "storage/write/support/memory_store.h"

namespace vesk::storage {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::bytes_of;
using testing::partition;

using CompactionStep = StoreResult<std::optional<uint64_t>>;

// Collects every log record of the maintenance and store targets while it lives.
class MaintenanceLog {
 public:
  // The records are static and outlive each object, so they are cleared before the sink is
  // installed. Otherwise a test would also see the messages of the one before.
  MaintenanceLog() {
    std::lock_guard guard(lock());
    records().clear();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(&collect);
  }
  // Removes the sink but leaves the log level at Debug. The collected records stay until the next
  // object is constructed.
  ~MaintenanceLog() { base::set_log_sink(nullptr); }
  std::vector<std::string> messages() const {
    std::lock_guard guard(lock());
    return records();
  }

 private:
  // The sink is a plain function without an object, so the mutex and the records are function
  // statics. The mutex is needed because spawned loops may log while a test reads.
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  // Callers must hold `lock()` while they use the returned reference.
  static std::vector<std::string>& records() {
    static std::vector<std::string> all;
    return all;
  }
  static void collect(uint32_t, std::string_view target, std::string_view message) {
    // Keeps messages of the maintenance target alone, so exact matches such as `ElementsAre` are
    // not upset by other logging.
    if (target != kMaintenanceTarget) return;
    std::lock_guard guard(lock());
    records().emplace_back(message);
  }
};

// Does nothing with the reports. It serves as an object whose pointer can be recognised when it
// arrives at `evict`.
class NoProgress final : public MaintenanceProgress {
 public:
  void eviction_started(uint64_t) override {}
  void eviction_progress(uint64_t) override {}
  void eviction_finished(uint64_t) override {}
  void compaction_started(uint64_t) override {}
  void compaction_progress(uint64_t) override {}
  void compaction_finished(uint64_t) override {}
};

// A store whose maintenance operations follow a script and are recorded.
class ScriptedStore final : public testing::MemoryStore {
 public:
  // The arguments of one `compact` call, with defaulted equality so that a matcher can compare
  // whole calls in order.
  struct CompactCall {
    uint64_t max_size;
    std::optional<uint64_t> resume;
    bool durable;
    friend bool operator==(const CompactCall&, const CompactCall&) = default;
  };

  Task<StoreResult<void>> evict(uint64_t max_capacity, std::shared_ptr<MaintenanceProgress> progress) override {
    std::lock_guard guard(lock_);
    evictions.push_back(max_capacity);
    evict_progress.push_back(progress);
    // A promise can be fulfilled only once, and an evictor loop may evict many times, so only the
    // first call sets it.
    if (evictions.size() == 1) first_eviction.set_value();
    co_return StoreResult<void>{};
  }
  Task<CompactionStep> compact(uint64_t max_size, std::optional<uint64_t> resume, bool durable,
                               std::shared_ptr<MaintenanceProgress>) override {
    std::lock_guard guard(lock_);
    compactions.push_back({max_size, resume, durable});
    // Once the script has run out, the answer is an empty optional, which means that compaction is
    // finished. A test without a script therefore gets a single step.
    CompactionStep step = std::optional<uint64_t>{};
    if (!steps.empty()) {
      step = std::move(steps.front());
      steps.pop_front();
    }
    co_return step;
  }
  Task<std::optional<uint64_t>> compaction_resume_point() override { co_return resume_point; }

  std::mutex lock_;
  // Results are handed out from the front. A number is the point to resume from, an empty optional
  // ends the run, and an error makes the step fail.
  std::deque<CompactionStep> steps;
  std::optional<uint64_t> resume_point;
  std::vector<uint64_t> evictions;
  std::vector<std::shared_ptr<MaintenanceProgress>> evict_progress;
  std::vector<CompactCall> compactions;
  std::promise<void> first_eviction;
};

CompactionStep failed_step() { return std::unexpected(store_error("scripted failure")); }

// The resume point 3 goes into the first call, which answers 5. The second call gets 5 and answers
// with an empty optional, and only then does the eviction to 7 run.
TEST(OneShotMaintenance, CompactsStepByStepFromTheResumePointThenEvicts) {
  MaintenanceLog log;
  auto store = std::make_shared<ScriptedStore>();
  store->resume_point = 3;
  store->steps = {std::optional<uint64_t>{5}, std::optional<uint64_t>{}};
  auto progress = std::make_shared<NoProgress>();
  testing::run(one_shot_maintenance(store, 100, 7, true, progress));
  using Call = ScriptedStore::CompactCall;
  EXPECT_THAT(store->compactions, ElementsAre(Call{100, 3, true}, Call{100, 5, true}));
  EXPECT_THAT(store->evictions, ElementsAre(7u));
  EXPECT_EQ(store->evict_progress[0], progress);
  EXPECT_THAT(log.messages(), ElementsAre("Store compactor completed a step, now at 5", "Store compactor finished",
                                          "Store compactor done", "Store evictor done"));
}

// The error ends compaction after one call but does not cancel the eviction. The null progress
// shows that a caller need not supply one.
TEST(OneShotMaintenance, AFailedCompactionStepStillLeadsToEviction) {
  MaintenanceLog log;
  auto store = std::make_shared<ScriptedStore>();
  store->steps = {failed_step()};
  testing::run(one_shot_maintenance(store, 100, 7, false, nullptr));
  EXPECT_EQ(store->compactions.size(), 1u);
  EXPECT_THAT(store->evictions, ElementsAre(7u));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Store compactor failed: ")));
}

// A limit of 0 switches its part off. The first run evicts only and the second compacts only, so
// the eviction count is still 1 at the end.
TEST(OneShotMaintenance, ARunForOneLimitLeavesTheOtherAlone) {
  auto store = std::make_shared<ScriptedStore>();
  testing::run(one_shot_maintenance(store, 0, 7, false, nullptr));
  EXPECT_TRUE(store->compactions.empty());
  testing::run(one_shot_maintenance(store, 100, 0, false, nullptr));
  EXPECT_EQ(store->compactions.size(), 1u);
  EXPECT_EQ(store->evictions.size(), 1u);
}

// The delay is an hour, so the test can finish only if the loop neither sleeps before the first
// step nor between unfinished ones. Resuming at 9 yields 12, and the call from 12 fails, which
// ends the loop.
TEST(CompactorLoop, GoesOnAtOnceFromTheResumePointAndLeavesOnAFailure) {
  MaintenanceLog log;
  auto store = std::make_shared<ScriptedStore>();
  store->resume_point = 9;
  store->steps = {std::optional<uint64_t>{12}, failed_step()};
  testing::run(compactor_loop(store, std::chrono::hours(1), 500));
  using Call = ScriptedStore::CompactCall;
  EXPECT_THAT(store->compactions, ElementsAre(Call{500, 9, false}, Call{500, 12, false}));
  auto messages = log.messages();
  EXPECT_EQ(messages.front(), "Store compactor enforcing max size of 500");
  EXPECT_EQ(messages.back(), "Store compactor exiting");
}

TEST(EvictorLoop, EnforcesAtLeastTheMinimumCapacityAndEndsOnceTheStoreIsGone) {
  MaintenanceLog log;
  auto store = std::make_shared<ScriptedStore>();
  // The future is taken before the loop starts, because the test gives up its store pointer
  // further down.
  auto evicted = store->first_eviction.get_future();
  auto loop = base::spawn(evictor_loop(store, std::chrono::milliseconds(1), 1000));
  // Waiting for one eviction proves that the loop really ran before the store is dropped.
  evicted.wait();
  // The loop must not keep the store alive between rounds. If it did, this reset would not end it
  // and the join below would hang.
  store.reset();
  EXPECT_TRUE(testing::run(loop.join()));
  auto messages = log.messages();
  // The requested capacity of 1000 is below the minimum, so 1048576 is enforced in its place.
  EXPECT_EQ(messages.front(), "Store evictor enforcing max capacity of 1048576");
  EXPECT_EQ(messages.back(), "Store evictor exiting");
}

class StoreMaintenanceTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return temp_.path() / "immutable"; }
  std::shared_ptr<LocalImmutableStore> open(ImmutableStoreSettings settings = {}) {
    auto store = LocalImmutableStore::open(testing::content_store_at(root(), settings));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  // `take` hands the tasks over to the caller, which waits for each. The tracker must still be
  // alive, so a test that drops its store keeps a pointer to the tracker.
  static void join_all(MaintenanceTracker& tracker) {
    for (auto& task : tracker.tasks.take()) EXPECT_TRUE(testing::run(task.join()));
  }
  TempDir temp_;
};

TEST_F(StoreMaintenanceTest, LoopsEndOnShutdownAndAFlushAfterItIsDurable) {
  MaintenanceLog log;
  auto content = bytes_of("kept across the shutdown");
  AddressWithId address = testing::address_of(content);
  Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
  {
    auto store = open();
    StoreConfig config{.max_capacity = 5, .eviction_delay = std::chrono::hours(1), .max_size = 1,
                       .compaction_delay = std::chrono::hours(1)};
    // Both limits are set, so two loops start. With delays of an hour they can end in time only if
    // the shutdown wakes them.
    start_store_maintenance(store, config);
    EXPECT_EQ(store->maintenance_tracker()->tasks.running(), 2u);
    ASSERT_TRUE(store->put_now(partition(1), address, header, content, false));
    ASSERT_TRUE(testing::run(store->shutdown()));
    // No task may still be running when `shutdown` returns, so it waits for the loops and does not
    // merely signal them.
    EXPECT_EQ(store->maintenance_tracker()->tasks.running(), 0u);
    EXPECT_THAT(log.messages(), Contains("Store evictor exiting"));
    EXPECT_THAT(log.messages(), Contains("Store compactor exiting"));
    // The content was put before the shutdown and is flushed after it, and the reopened store must
    // return it.
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  auto reopened = open();
  auto got = reopened->get_now(partition(1), address, QueryMatch::MatchFull);
  ASSERT_TRUE(got) << describe(got.error());
  EXPECT_EQ(got->payload, content);
}

// The capacity is 0 and the maximum size keeps its default, so neither loop is started.
TEST_F(StoreMaintenanceTest, NoLoopStartsWithoutLimits) {
  auto store = open();
  StoreConfig config{.max_capacity = 0, .eviction_delay = std::chrono::milliseconds(1)};
  start_store_maintenance(store, config);
  EXPECT_EQ(store->maintenance_tracker()->tasks.running(), 0u);
}

TEST_F(StoreMaintenanceTest, DroppingTheStoreStopsItsLoops) {
  MaintenanceLog log;
  auto store = open();
  // Takes shared ownership of the tracker, since its tasks are joined after the store is gone.
  std::shared_ptr<MaintenanceTracker> tracker = store->maintenance_tracker();
  start_store_maintenance(store, StoreConfig{.max_capacity = 5, .eviction_delay = std::chrono::hours(1)});
  store.reset();
  join_all(*tracker);
  EXPECT_THAT(log.messages(), Contains("Store evictor exiting"));
}

TEST_F(StoreMaintenanceTest, PassingTheCapacityWhileLoadingStartsOneEviction) {
  // Each group has 15 records on disk. They count towards the capacity of 10 only when a query
  // loads their bucket, so the order of the two queries decides what is counted.
  testing::seed_bucket(root(), 0, testing::aging_seeds(15, false));
  testing::seed_bucket(root(), 1, testing::aging_seeds(15, false));
  ImmutableStoreSettings settings;
  settings.shared_store = true;
  auto store = open(settings);
  set_maintenance_limits(*store, 0, 10, false);
  MaintenanceTracker& tracker = *store->maintenance_tracker();
  auto first = store->query_match_now(partition(1), testing::address_at(0, 0, 0), QueryMatch::MatchFull);
  ASSERT_TRUE(first);
  EXPECT_TRUE(tracker.eviction_requested.load());
  // The eviction runs in the background, so it has to be joined before the size is read.
  join_all(tracker);
  EXPECT_EQ(store->total_size_now(), 0u);  // a capacity of 10 leaves no bucket a share
  auto second = store->query_match_now(partition(1), testing::address_at(1, 0, 0), QueryMatch::MatchFull);
  ASSERT_TRUE(second);
  // Loading the second group brings the total to 15, again above 10, yet no further eviction
  // starts.
  EXPECT_EQ(tracker.tasks.running(), 0u);
  EXPECT_EQ(store->total_size_now(), 15u);
}

// Adding 5 records passes the limit of 1 and sets the request flag while there is no store to work
// on. With the flag already set, the second call starts nothing either, even though the store is
// now known.
TEST(MaintenanceTrackerTest, ALimitPassedBeforeTheStoreIsKnownStartsNothing) {
  MaintenanceTracker tracker;
  tracker.max_capacity = 1;
  tracker.add_index_records(5);
  EXPECT_TRUE(tracker.eviction_requested.load());
  auto store = std::make_shared<ScriptedStore>();
  set_maintenance_store(tracker, store);
  tracker.add_index_records(5);
  EXPECT_TRUE(tracker.tasks.take().empty());
  EXPECT_TRUE(store->evictions.empty());
}

TEST(MaintenanceTrackerTest, ARequestForAStoreThatIsGoneStartsNothing) {
  MaintenanceTracker tracker;
  tracker.max_size = 10;
  // The temporary pointer is the only owner, so the store is gone after this statement. The
  // tracker therefore cannot hold it strongly, and the request below finds nothing to run on.
  set_maintenance_store(tracker, std::make_shared<ScriptedStore>());
  tracker.add_pack_bytes(11);
  EXPECT_TRUE(tracker.compaction_requested.load());
  EXPECT_TRUE(tracker.tasks.take().empty());
}

TEST(MaintenanceTrackerTest, PassingTheSizeStartsOneCompactionToIt) {
  MaintenanceTracker tracker;
  tracker.max_size = 10;
  auto store = std::make_shared<ScriptedStore>();
  set_maintenance_store(tracker, store);
  tracker.add_pack_bytes(11);
  // The first 11 bytes pass the limit of 10 and start the task. This call finds the request
  // already made, so one task is expected and not two.
  tracker.add_pack_bytes(11);
  auto tasks = tracker.tasks.take();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(testing::run(tasks[0].join()));
  using Call = ScriptedStore::CompactCall;
  // The tracker passes its own limit as the target size, and no resume point because the scripted
  // store has none.
  EXPECT_THAT(store->compactions, ElementsAre(Call{10, std::nullopt, false}));
  EXPECT_TRUE(store->evictions.empty());
}

// Fails every bucket file write.
bool fail_bucket_writes(std::string_view what, std::string_view step) { return what == "bucket" && step == "written"; }

TEST_F(StoreMaintenanceTest, FlushReportsOneFailureOfItsParallelGroupWrites) {
  auto store = open();
  // Two groups give the flush two bucket files to write, so both writes fail under the hook and
  // their errors have to be reduced to one.
  for (uint8_t group : {0x10, 0x20}) {
    auto content = bytes_of(std::string("content of group ") + std::to_string(group));
    Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
    ASSERT_TRUE(store->put_now(partition(1), testing::address_at(group, 0, group), header, content, false));
  }
  set_fault_hook(&fail_bucket_writes);
  auto flushed = testing::run(store->flush(false));
  set_fault_hook(nullptr);
  ASSERT_FALSE(flushed);
  std::string text = describe(flushed.error());
  EXPECT_THAT(text, HasSubstr("Failed to flush store to disk"));
  // Equal first and last positions mean that the phrase occurs exactly once, so the errors of the
  // two groups were not strung together.
  EXPECT_EQ(text.find("Failed to flush store to disk"), text.rfind("Failed to flush store to disk"));
  EXPECT_TRUE(testing::run(store->flush(false)));  // the failed buckets stayed dirty
}

TEST(StoreMaintenanceMemory, FlushOfAStoreInMemoryWritesNothing) {
  auto store = LocalImmutableStore::open(ImmutableStoreOptions{});
  ASSERT_TRUE(store);
  EXPECT_TRUE(testing::run((*store)->flush(true)));
}

// Holds the first bucket file write until released, with its bucket write-locked by the commit.
// `arm` makes new promises, so that each run of a test gets its own (a repeated run would find the
// last run's kept already).
struct HeldWrite {
  // Both promises are replaced before `armed` is set, so a hook that sees it set finds fresh ones.
  // No write may be held while this runs.
  static void arm() {
    entered = {};
    released = {};
    armed = true;
  }
  static inline std::promise<void> entered;
  static inline std::promise<void> released;
  static inline std::atomic<bool> armed{false};
  static bool hook(std::string_view what, std::string_view step) {
    // The exchange lets only one write take the branch. Later bucket writes find the flag cleared
    // and pass without waiting.
    if (what == "bucket" && step == "written" && armed.exchange(false)) {
      // Reports its arrival before it blocks, so a test that has waited for `entered` knows that
      // the write is under way and the bucket is locked.
      entered.set_value();
      released.get_future().wait();
    }
    // Returning false lets the write go on normally after the hold, so the flush is delayed but
    // does not fail.
    return false;
  }
};

TEST_F(StoreMaintenanceTest, BucketCheckFailsWhileAWriterHoldsABucket) {
  auto store = open();
  // With nobody writing, the check succeeds even with a wait of zero, which gives the later
  // failure something to be compared with.
  EXPECT_EQ(testing::run(store->run_per_bucket_tasks(std::chrono::milliseconds(0))), true);
  auto content = bytes_of("held during its write");
  ASSERT_TRUE(store->put_now(partition(1), testing::address_of(content), Fragment{0, 21, 21}, content, false));
  HeldWrite::arm();
  set_fault_hook(&HeldWrite::hook);
  // The flush blocks inside the hook, so it must run as its own task or the test could never get
  // to the release.
  auto flushing = base::spawn(store->flush(false));
  HeldWrite::entered.get_future().wait();
  EXPECT_EQ(testing::run(store->run_per_bucket_tasks(std::chrono::milliseconds(0))), false);
  // The release must come before the join, since the flush cannot finish while its write is held.
  HeldWrite::released.set_value();
  auto flushed = testing::run(flushing.join());
  // The hook is cleared after the join, when the flush can no longer call it.
  set_fault_hook(nullptr);
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(*flushed);
  // The check succeeds again once the writer has let go of the bucket, so the earlier failure was
  // due to the lock alone.
  EXPECT_EQ(testing::run(store->run_per_bucket_tasks(std::chrono::milliseconds(0))), true);
}

}  // namespace
}  // namespace vesk::storage
