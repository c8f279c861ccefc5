// Pack-file compaction: what a run reclaims, what it keeps, how it moves from step to step, and the
// faults it must survive without losing a payload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/runtime/spawn.h"
#include "storage/local/compaction.h"
#include "storage/local/compaction_test_support.h"
#include "storage/local/store_maintenance.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/bucket_slots.h"
#include "storage/pack/packstore.h"

namespace vesk::storage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// GoogleTest builds a fresh fixture for each test, so every test starts on its own empty
// directory. Calling `open` again within a test reopens the same root, which is how the tests
// check what reached the disk.
class Compaction : public ::testing::Test {
 protected:
  fs::path root() const { return temp_.path() / "immutable"; }
  // A failed open records a non-fatal failure and returns null, so a caller that goes on to use
  // the store depends on the open having worked. The default settings put all 256 groups in one
  // step.
  std::shared_ptr<LocalImmutableStore> open(ImmutableStoreSettings settings = rewrite_only_settings()) {
    auto store = LocalImmutableStore::open(content_store_at(root(), settings));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? *store : nullptr;
  }
  // Destroyed after the test body's locals, so a store held in a local variable is closed before
  // its directory goes.
  TempDir temp_;
};

// The budget gives a group target of one byte, so the group still counts as too large after file 1
// has been copied to file 2. File 2 is therefore rewritten as well, back into the emptied file 1,
// and what remains on disk is exactly the live bytes.
TEST_F(Compaction, ReclaimsUnreferencedBytesAndKeepsEveryLivePayload) {
  const PayloadSet sets[] = {{0x11, 1200, 600}, {0x32, 300, 100}};
  {
    auto store = open();
    for (const auto& set : sets) ASSERT_TRUE(set.put_all(*store));
    ASSERT_TRUE(store->flush_now(true));
    for (const auto& set : sets) EXPECT_GT(pack_bytes_on_disk(root(), set.group), set.live_bytes());
    auto stepped = run(store->compact(kRewriteEveryGroup, std::nullopt, false, nullptr));
    ASSERT_TRUE(stepped) << outcome(stepped);
    // No resume point means that the single step covered all 256 groups and the run is over.
    EXPECT_EQ(*stepped, std::nullopt);
    for (const auto& set : sets) {
      EXPECT_EQ(set.readable(*store), set.count);
      EXPECT_EQ(pack_bytes_on_disk(root(), set.group), set.live_bytes());
    }
  }
  auto store = open();
  for (const auto& set : sets) {
    EXPECT_EQ(set.readable(*store), set.count) << "after reopening";
    // The first file was emptied and takes the copies back; the second was deleted.
    EXPECT_TRUE(fs::exists(group_directory(root(), set.group) / "pack" / "1"));
    EXPECT_FALSE(fs::exists(group_directory(root(), set.group) / "pack" / "2"));
  }
  EXPECT_FALSE(fs::exists(root() / kCompactionResumeFile));
  // New payloads go on after the copies.
  const PayloadSet more{0x11, 1300, 0};
  ASSERT_TRUE(more.put_all(*store));
  EXPECT_EQ(more.readable(*store), 1300u);
}

TEST_F(Compaction, StopsRewritingOnceTheGroupIsBelowItsTarget) {
  const PayloadSet set{0x11, 400, 200};
  auto store = open(rewrite_only_settings());
  ASSERT_TRUE(set.put_all(*store));
  const uint64_t before = pack_bytes_on_disk(root(), set.group);
  // Above the live bytes, below what the files hold: one file is rewritten, then the group is done.
  const uint64_t target = (before + set.live_bytes()) / 2;
  auto stepped = run(store->compact(max_size_for_group_target(target), 0x11, false, nullptr));
  ASSERT_TRUE(stepped) << outcome(stepped);
  EXPECT_EQ(set.readable(*store), set.count);
  EXPECT_EQ(pack_bytes_on_disk(root(), set.group), set.live_bytes());
  // File 2 is what tells this case from a budget below the live bytes, where the copies would be
  // moved once more and file 2 deleted.
  EXPECT_TRUE(fs::exists(group_directory(root(), set.group) / "pack" / "2")) << "the copies stay in the new file";
}

TEST_F(Compaction, StepsMoveTheResumePointAndTheLastStepRemovesIt) {
  // With 16 groups to a step, the first step covers groups 0 to 15, including group 3 used here,
  // and leaves 16 as the next group to visit.
  auto store = open(rewrite_only_settings(16));
  ASSERT_TRUE((PayloadSet{0x03, 10, 5}.put_all(*store)));
  auto first = run(store->compact(kRewriteEveryGroup, std::nullopt, false, nullptr));
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ(*first, 16u);
  // The point is stored as a 64-bit number with its lowest byte first, so 16 shows up in the first
  // byte.
  EXPECT_EQ(read_file(root() / kCompactionResumeFile), (std::vector<uint8_t>{16, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(run(store->compaction_resume_point()), 16u);
  // Starts at 240 directly, without running the steps between: 240 + 16 = 256 is the end of the
  // groups, so this is the last step wherever the previous one stopped.
  auto last = run(store->compact(kRewriteEveryGroup, 240, false, nullptr));
  ASSERT_TRUE(last) << outcome(last);
  EXPECT_EQ(*last, std::nullopt);
  EXPECT_FALSE(fs::exists(root() / kCompactionResumeFile));
  EXPECT_EQ(run(store->compaction_resume_point()), std::nullopt);
}

// The resume file is read with the store's opening, on the thread that opens it; the compactor,
// which starts on a worker, is given what it held then. Eight bytes are a point; any other length,
// or no file, is none.
TEST_F(Compaction, AResumeFileOfAnyOtherLengthThanEightBytesIsNoResumePoint) {
  struct Case {
    std::optional<std::vector<uint8_t>> file;  // none: no resume file
    std::optional<uint64_t> resume;
  };
  // The two valid files check the byte order as well as the length: 0x2c, 0x01 is 44 + 1 * 256 =
  // 300. That lies beyond the last group, 255, and is still reported as read.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::vector<uint8_t>{}, std::nullopt},
      {std::vector<uint8_t>(7, 3), std::nullopt},
      {std::vector<uint8_t>(9, 3), std::nullopt},
      {std::vector<uint8_t>{0x2a, 0, 0, 0, 0, 0, 0, 0}, 42u},
      {std::vector<uint8_t>{0x2c, 0x01, 0, 0, 0, 0, 0, 0}, 300u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? std::to_string(c.file->size()) + " bytes" : "no file");
    // The directory has to exist before the first store is opened, since the file must be in place
    // by then. The removal that follows clears what the previous case left.
    fs::create_directories(root());
    fs::remove(root() / kCompactionResumeFile);
    if (c.file) write_file(root() / kCompactionResumeFile, *c.file);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(run(store->compaction_resume_point()), c.resume);
  }
}

// The second and third checks follow a budget downwards: 70 percent of it for the store, a 256th
// of that for a group, and a 32nd of that for one bucket of a fanned-out group, rounded down.
// Multiplying the largest 64-bit value by 50 before dividing by 100 would wrap, which the last
// check rules out.
TEST(CompactionTarget, IsTheBudgetShareWithoutOverflow) {
  EXPECT_EQ(compaction_store_target(1'000'000'000, 70), 700'000'000u);
  EXPECT_EQ(compaction_store_target(1'000'000'000, 70) >> 8, 2'734'375u);
  EXPECT_EQ((compaction_store_target(1'000'000'000, 70) >> 8) / 32, 85'449u);
  EXPECT_EQ(compaction_store_target(UINT64_MAX, 50), UINT64_MAX / 2);
}

// --- size eviction over records written by hand ---------------------------------------------------

constexpr uint8_t kGroup = 0x11;
constexpr uint32_t kPayloadSize = 100;

// Records take their number from their place in the list, and that number fixes both their address
// and their payload bytes.
struct HandRecord {
  uint64_t last_access;
  uint32_t flags = 0;
};

// Writes a group at level 1 whose records each own one payload of 100 bytes in pack file 1.
void write_hand_made_group(const fs::path& root, const std::vector<HandRecord>& records) {
  // The assertions in this helper end only the helper, not the test that called it. It must run
  // before the store is opened on `root`, as it writes the group's files directly.
  const fs::path dir = group_directory(root, kGroup);
  fs::create_directories(dir / "pack");
  // Level 1 means a single bucket, so all records belong in bucket file 0 and the whole group
  // target is that bucket's share.
  ASSERT_TRUE(write_level_marker(dir, 1, false));
  ImmutableBucket bucket;
  std::vector<uint8_t> pack;
  for (uint32_t n = 0; n < records.size(); ++n) {
    // Each payload is filled with its record number plus one, so a record that was given another's
    // location reads back visibly wrong bytes.
    std::vector<uint8_t> payload(kPayloadSize, static_cast<uint8_t>(n + 1));
    ImmutableStoreEntry entry{address_at(kGroup, static_cast<uint8_t>(n), n), partition(1), {}};
    // The offset is the pack's size before this payload is appended: record 2 starts at 200 and
    // ends at 300. Appending first would point each record at its successor.
    entry.data = {.flags = records[n].flags, .size_payload = kPayloadSize, .size_content = kPayloadSize,
                  .pack_offset = static_cast<uint32_t>(pack.size()), .pack_file = 1,
                  .last_access = records[n].last_access};
    pack.insert(pack.end(), payload.begin(), payload.end());
    bucket.records.push_back(entry);
  }
  // The index orders the finished record list, so it can be built only once every record has been
  // added.
  bucket.sorted_index = key_order(bucket.records, record_key_less);
  ASSERT_TRUE(write_bucket_file(bucket, 5, bucket_file_path(root, kGroup, 0), false));
  write_file(dir / "pack" / "1", pack);
}

// The four records hold 400 bytes, last accessed at 10, 20, 30 and 40. `keeps` has to name one
// outcome for each of them.
struct EvictionCase {
  const char* name;
  uint64_t group_target;
  bool state_bit_only;
  std::vector<bool> keeps;  // per record, oldest first
};

class SizeEviction : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(SizeEviction, DropsTheOldestLocationsUntilTheBucketIsBelowItsShare) {
  const EvictionCase& c = GetParam();
  TempDir temp;
  const fs::path root = temp.path() / "immutable";
  write_hand_made_group(root, {{10}, {20}, {30}, {40}});
  ImmutableStoreSettings settings;
  // One group per step, so a run started at `kGroup` handles that group and no other.
  settings.compaction_parallel_groups = 1;
  settings.evict_state_bit_only = c.state_bit_only;
  auto store = LocalImmutableStore::open(content_store_at(root, settings)).value();
  // The helper turns the group target back into a budget: 401 becomes 146652, 70 percent of which
  // is 102656, and a 256th of that is 401 again.
  auto stepped = run(store->compact(max_size_for_group_target(c.group_target), kGroup, false, nullptr));
  ASSERT_TRUE(stepped) << outcome(stepped);
  uint64_t kept = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    auto got = store->get_now(partition(1), address_at(kGroup, static_cast<uint8_t>(n), n), QueryMatch::MatchFull);
    EXPECT_EQ(got.has_value(), c.keeps[n]) << "record " << n << ": " << outcome(got);
    if (got) {
      EXPECT_EQ(got->payload, std::vector<uint8_t>(kPayloadSize, static_cast<uint8_t>(n + 1)));
      kept += kPayloadSize;
    } else {
      EXPECT_THAT(outcome(got), ::testing::HasSubstr("Payload not found: "));
    }
  }
  // What stays referenced is all the pack files still hold once the group is rewritten.
  if (kept < c.group_target) {
    EXPECT_EQ(pack_bytes_on_disk(root, kGroup), kept);
  }
  auto evicted = store->metrics().compaction_group_evicted_size->value(group_attributes(kGroup));
  // The metric counts bytes: a target of 250 gives up records 0 and 1, leaving 200 bytes and
  // reporting 200 evicted.
  EXPECT_EQ(evicted, 4 * kPayloadSize - kept);
}

// The bucket must end strictly below its share. At a target of 400 the 400 bytes are not below it,
// so one record goes; at 250, dropping one leaves 300, still too much, and dropping two leaves
// 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeEviction,
    ::testing::Values(EvictionCase{"GroupBelowTarget", 401, false, {true, true, true, true}},
                      EvictionCase{"BucketBelowItsShareStillGivesUpTheOldest", 400, false, {false, true, true, true}},
                      EvictionCase{"UntilBelowTheShare", 250, false, {false, false, true, true}},
                      EvictionCase{"ZeroShareTakesEverything", 0, false, {false, false, false, false}},
                      EvictionCase{"OnlyStateBitRecordsWhenAsked", 0, true, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 300 bytes equal the target, so giving up one record would be enough. The cutoff is an access
// time, though, and records 0 and 1 share the time 10, so both go and 100 bytes stay. The
// remote-held flag on record 1 does not exempt it.
TEST(SizeEvictionTies, TakesEveryCandidateNotNewerThanTheCutoff) {
  TempDir temp;
  const fs::path root = temp.path() / "immutable";
  write_hand_made_group(root, {{10}, {10, kEntryRemoteHeld}, {30}});
  ImmutableStoreSettings settings;
  settings.compaction_parallel_groups = 1;
  auto store = LocalImmutableStore::open(content_store_at(root, settings)).value();
  ASSERT_TRUE(run(store->compact(max_size_for_group_target(300), kGroup, false, nullptr)));
  for (uint32_t n = 0; n < 3; ++n) {
    auto got = store->get_now(partition(1), address_at(kGroup, static_cast<uint8_t>(n), n), QueryMatch::MatchFull);
    EXPECT_EQ(got.has_value(), n == 2) << n;
  }
}

TEST(CompactionTombstones, AnObliteratedRecordIsNotGivenTheCopyOfALiveOne) {
  TempDir temp;
  const fs::path root = temp.path() / "immutable";
  write_hand_made_group(root, {{10}, {20}});
  // A tombstone of record 0's content address under another partition.
  auto content = read_bucket_file(bucket_file_path(root, kGroup, 0));
  ASSERT_TRUE(content);
  ImmutableBucket bucket{std::move(content->records), {}, true};
  // Same content address as record 0, but another partition and no pack location. Matching moved
  // payloads by content address alone would hand this record the copy made for record 0.
  bucket.records.push_back({address_at(kGroup, 0, 0), partition(2), ImmutableData{.flags = kEntryTombstone}});
  // The order has to be computed anew, as the added record has no place in the old index.
  bucket.sorted_index = key_order(bucket.records, record_key_less);
  ASSERT_TRUE(write_bucket_file(bucket, 5, bucket_file_path(root, kGroup, 0), false));

  auto store = LocalImmutableStore::open(content_store_at(root, rewrite_only_settings(1))).value();
  ASSERT_TRUE(run(store->compact(kRewriteEveryGroup, kGroup, false, nullptr)));
  auto live = store->get_now(partition(1), address_at(kGroup, 0, 0), QueryMatch::MatchFull);
  ASSERT_TRUE(live) << outcome(live);
  EXPECT_EQ(live->payload, std::vector<uint8_t>(kPayloadSize, 1));
  auto obliterated = store->query_now(partition(2), address_at(kGroup, 0, 0), QueryMatch::MatchFull);
  ASSERT_TRUE(obliterated) << outcome(obliterated);
  // Comparing the whole flag word also catches a tombstone that kept its mark but gained another
  // bit, such as the one for a local payload.
  EXPECT_EQ(obliterated->header.flags, kEntryTombstone);
  EXPECT_FALSE(store->get_now(partition(2), address_at(kGroup, 0, 0), QueryMatch::MatchFull));
}

TEST(CompactionShortFile, ARecordPointingPastTheFileEndLosesOnlyItsOwnLocation) {
  TempDir temp;
  const fs::path root = temp.path() / "immutable";
  write_hand_made_group(root, {{10}, {20}, {30}, {40}});
  // The file is cut to 350 bytes. Record 3 spans 300 to 400 and so is only half there, while
  // records 0 to 2 end at or before 300 and stay whole.
  fs::resize_file(group_directory(root, kGroup) / "pack" / "1", 3 * kPayloadSize + kPayloadSize / 2);
  auto store = LocalImmutableStore::open(content_store_at(root, rewrite_only_settings(1))).value();
  ASSERT_TRUE(run(store->compact(kRewriteEveryGroup, kGroup, false, nullptr)));
  for (uint32_t n = 0; n < 4; ++n) {
    auto got = store->get_now(partition(1), address_at(kGroup, static_cast<uint8_t>(n), n), QueryMatch::MatchFull);
    if (n < 3) {
      ASSERT_TRUE(got) << n << ": " << outcome(got);
      EXPECT_EQ(got->payload, std::vector<uint8_t>(kPayloadSize, static_cast<uint8_t>(n + 1)));
    } else {
      EXPECT_THAT(outcome(got), ::testing::HasSubstr("Payload not found: "));
    }
  }
  // The 50 bytes left of record 3 are not carried over, so the rewritten file holds just the three
  // whole payloads.
  EXPECT_EQ(pack_bytes_on_disk(root, kGroup), 3 * kPayloadSize);
}

TEST(CompactionInMemory, EvictsBySizeButRewritesNoFile) {
  ImmutableStoreOptions options;
  options.settings.compaction_parallel_groups = 256;
  auto store = LocalImmutableStore::open(options).value();
  const PayloadSet set{0x21, 20, 0};
  ASSERT_TRUE(set.put_all(*store));
  // The count may be empty before a first eviction, hence the fallback to 0. Comparing with the
  // earlier value keeps previous evictions out of the check.
  const uint64_t counted_before =
      store->metrics().compaction_group_evicted_count->value(group_attributes(0x21)).value_or(0);
  // A budget of one byte rounds down to a store target of 0, and so to a group share of 0, which
  // no payload fits into.
  auto stepped = run(store->compact(1, std::nullopt, false, nullptr));
  ASSERT_TRUE(stepped) << outcome(stepped);
  EXPECT_EQ(set.readable(*store), 0u);
  EXPECT_EQ(store->metrics().compaction_group_evicted_count->value(group_attributes(0x21)), counted_before + 20);
  // The entries stay, without payload.
  auto entry = store->query_now(partition(1), set.address(3), QueryMatch::MatchFull);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->match, QueryMatch::MatchFull);
}

// Keeps the compaction reports in the order they arrive and ignores those about eviction. The
// callbacks take the lock, but the tests read the vectors without it, so they may do so only after
// the run has ended.
class RecordingProgress : public MaintenanceProgress {
 public:
  void eviction_started(uint64_t) override {}
  void eviction_progress(uint64_t) override {}
  void eviction_finished(uint64_t) override {}
  void compaction_started(uint64_t max_size) override {
    std::lock_guard lock(mutex_);
    started.push_back(max_size);
  }
  void compaction_progress(uint64_t reclaimed) override {
    std::lock_guard lock(mutex_);
    progress.push_back(reclaimed);
  }
  void compaction_finished(uint64_t reclaimed) override {
    std::lock_guard lock(mutex_);
    finished.push_back(reclaimed);
  }
  std::vector<uint64_t> started, progress, finished;

 private:
  std::mutex mutex_;
};

// --- faults that must leave the sealed file and its records alone -----------------------------------

struct FailPoint {
  std::string_view what;
  std::string_view step;
};

// The hook is a plain function without state of its own, so the wanted point and the hit count
// live in globals. The views refer to string literals, which outlive every test.
FailPoint g_fail;
int g_fail_count = 0;

// Returning true makes the operation at that point fail. Only the first match does so; later ones
// pass, and the count stays at 1 to prove that the point was reached.
bool fail_once(std::string_view what, std::string_view step) {
  if (what != g_fail.what || step != g_fail.step || g_fail_count > 0) return false;
  ++g_fail_count;
  return true;
}

class CompactionFault : public Compaction, public ::testing::WithParamInterface<FailPoint> {};

TEST_P(CompactionFault, KeepsTheFileUntilEveryPayloadIsSafelyCopied) {
  const PayloadSet set{0x11, 200, 100};
  auto store = open(rewrite_only_settings());
  ASSERT_TRUE(set.put_all(*store));
  // Flushing before the hook is installed keeps these writes from using up the single fault, which
  // is meant for the compaction.
  ASSERT_TRUE(store->flush_now(true));
  const uint64_t before = pack_bytes_on_disk(root(), set.group);
  // Both globals outlive a test case, so each parameter has to set them again or the previous hit
  // would suppress its fault.
  g_fail = GetParam();
  g_fail_count = 0;
  auto progress = std::make_shared<RecordingProgress>();
  set_fault_hook(&fail_once);
  auto stepped = run(store->compact(kRewriteEveryGroup, std::nullopt, false, progress));
  // Removed before the first assertion, which could leave the test early with the hook still
  // installed, and before the later run that must succeed.
  set_fault_hook(nullptr);
  // The step itself still succeeds: a fault in one group's rewrite leaves that group for later and
  // does not end the run.
  ASSERT_TRUE(stepped) << outcome(stepped);
  ASSERT_EQ(g_fail_count, 1) << "the fault point was not reached";
  // `Each` also accepts an empty list, so a group that sends no report at all passes too.
  EXPECT_THAT(progress->progress, ::testing::Each(0u)) << "no room was freed";
  EXPECT_EQ(set.readable(*store), set.count);
  EXPECT_EQ(fs::file_size(group_directory(root(), set.group) / "pack" / "1"), before) << "the sealed file was emptied";
  store.reset();
  store = open();
  EXPECT_EQ(set.readable(*store), set.count) << "after reopening";
  // The next run finishes the work.
  compact_to_end(*store, kRewriteEveryGroup);
  EXPECT_EQ(set.readable(*store), set.count);
  // This run also reclaims whatever copies the failed one left in a second file, since only the
  // live bytes remain.
  EXPECT_EQ(pack_bytes_on_disk(root(), set.group), set.live_bytes());
}

INSTANTIATE_TEST_SUITE_P(Points, CompactionFault,
                         ::testing::Values(FailPoint{"compact", "read"}, FailPoint{"pack", "sync"},
                                           FailPoint{"bucket", "before_rename"}, FailPoint{"bucket", "written"},
                                           FailPoint{"pack", "truncate"}),
                         [](const auto& info) {
                           return std::string(info.param.what) + "_" + std::string(info.param.step);
                         });

// --- work of other tasks during a run -----------------------------------------------------------------

LocalImmutableStore* g_busy_store = nullptr;
const PayloadSet kGrowth{0x11, 1500, 0};
std::atomic<bool> g_grown{false};

// At the first copy of the run, fills the group beyond the point where it fans out and flushes.
bool grow_during_copy(std::string_view what, std::string_view step) {
  // The exchange runs only after both names match, so other fault points cannot use up the single
  // turn. It also stops the puts and the flush below from starting the growth a second time.
  if (what != "compact" || step != "copied" || g_grown.exchange(true)) return false;
  for (uint32_t n = 300; n < kGrowth.count; ++n) kGrowth.put(*g_busy_store, n, false);
  (void)g_busy_store->flush_now(false);
  return false;
}

TEST_F(Compaction, AGroupBeingCompactedDoesNotFanOutMeanwhile) {
  auto store = open();
  const PayloadSet first{0x11, 300, 150};
  ASSERT_TRUE(first.put_all(*store));
  ASSERT_TRUE(store->flush_now(true));
  // The hook reaches the store through this raw pointer, which is valid because `store` is
  // released only after the hook has been removed.
  g_busy_store = store.get();
  g_grown = false;
  set_fault_hook(&grow_during_copy);
  auto stepped = run(store->compact(kRewriteEveryGroup, 0x11, false, nullptr));
  set_fault_hook(nullptr);
  ASSERT_TRUE(stepped) << outcome(stepped);
  ASSERT_TRUE(g_grown.load());
  // The group now holds 1500 records yet stays at one bucket, because fanning out would move
  // records between buckets while the run is repointing them.
  EXPECT_EQ(store->group_level(0x11), 1u);
  EXPECT_EQ(kGrowth.readable(*store), kGrowth.count);
  // The fan-out follows at the next flush of a change to the group.
  const PayloadSet later{0x11, kGrowth.count + 1, 0};
  // Record 1500 is the first number beyond the growth, so it is a real change to the group and
  // gives the next flush a reason to look at it again.
  ASSERT_TRUE(later.put(*store, kGrowth.count, false));
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(store->group_level(0x11), 32u);
  store.reset();
  store = open();
  EXPECT_EQ(kGrowth.readable(*store), kGrowth.count);
}

// The writer first fills group 0x12, then keeps reading group 0x11 while its payloads move, adding
// up every record that fails to read back. The puts' results are ignored there because the final
// reads cover them.
TEST_F(Compaction, PutsAndReadsDuringARunLoseNothing) {
  auto store = open();
  const PayloadSet old_set{0x11, 800, 400};
  const PayloadSet new_set{0x12, 800, 0};
  ASSERT_TRUE(old_set.put_all(*store));
  std::atomic<bool> done{false};
  std::atomic<uint32_t> read_failures{0};
  std::thread writer([&] {
    for (uint32_t n = 0; n < new_set.count; ++n) new_set.put(*store, n, false);
    while (!done) read_failures += old_set.count - old_set.readable(*store);
  });
  compact_to_end(*store, kRewriteEveryGroup);
  // Must be set before the join, as the writer reads in a loop until it sees the flag.
  done = true;
  writer.join();
  EXPECT_EQ(read_failures.load(), 0u);
  EXPECT_EQ(old_set.readable(*store), old_set.count);
  EXPECT_EQ(new_set.readable(*store), new_set.count);
  ASSERT_TRUE(store->flush_now(true));
  store.reset();
  store = open();
  EXPECT_EQ(old_set.readable(*store), old_set.count);
  EXPECT_EQ(new_set.readable(*store), new_set.count);
}

// --- drivers --------------------------------------------------------------------------------------

TEST_F(Compaction, ARunToItsEndReportsStartProgressPerGroupAndTheTotal) {
  auto store = open(rewrite_only_settings(16));
  // With 16 groups to a step, 0x11 falls in the step from 16 and 0x85, which is 133, in the one
  // from 128. The total reported at the end therefore has to add up over several steps.
  const PayloadSet sets[] = {{0x11, 200, 100}, {0x85, 100, 100}};
  for (const auto& set : sets) ASSERT_TRUE(set.put_all(*store));
  // Measured before the run, because afterwards the files hold live bytes only and the difference
  // would be 0.
  uint64_t garbage = 0;
  for (const auto& set : sets) garbage += pack_bytes_on_disk(root(), set.group) - set.live_bytes();
  auto progress = std::make_shared<RecordingProgress>();
  run(one_shot_maintenance(store, kRewriteEveryGroup, 0, true, progress));
  EXPECT_EQ(progress->started, std::vector<uint64_t>{kRewriteEveryGroup});
  // Exactly two reports, in either order: the groups without payloads send none.
  EXPECT_THAT(progress->progress, ::testing::UnorderedElementsAre(::testing::Gt(0u), ::testing::Gt(0u)));
  EXPECT_EQ(progress->finished, std::vector<uint64_t>{garbage});
  for (const auto& set : sets) EXPECT_EQ(set.readable(*store), set.count);
  EXPECT_FALSE(fs::exists(root() / kCompactionResumeFile));
}

TEST_F(Compaction, TheCompactorLoopEndsOnceTheStoreIsGone) {
  auto store = open();
  const PayloadSet set{0x11, 100, 50};
  ASSERT_TRUE(set.put_all(*store));
  // The loop is given only a weak pointer, so it does not keep the store alive between its rounds.
  std::weak_ptr<ImmutableStore> weak = store;
  auto loop = base::spawn(compactor_loop(weak, std::chrono::milliseconds(1), kRewriteEveryGroup));
  while (pack_bytes_on_disk(root(), set.group) != set.live_bytes()) std::this_thread::yield();
  // Gives up the test's own reference once the loop has shown, by reclaiming the space, that it is
  // running. The join below would hang if the loop went on without a store.
  store.reset();
  auto ended = run(loop.join());
  EXPECT_TRUE(ended.has_value());
  store = open();
  EXPECT_EQ(set.readable(*store), set.count);
}

}  // namespace
}  // namespace vesk::storage
