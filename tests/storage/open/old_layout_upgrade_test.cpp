// Opening a store of the older layout converts it to per-group pack directories. These tests stop
// the conversion at each of its steps, in a child process or by failing the step, and check that
// the next open finishes it without losing a payload, and that the old directory stays until then.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/local/fault_injection.h"
#include "storage/local/store_test_support.h"
#include "storage/open/local_immutable_open.h"
#include "storage/open/old_layout.h"
#include "storage/open/old_pack_upgrade.h"
#include "storage/write/support/memory_store.h"

namespace vesk::storage {
namespace {

namespace fs = std::filesystem;
using testing::StoredPayload;
using testing::TempDir;

// Differs from the 0 and 1 the child exits with when the upgrade returns, so the parent can tell
// that the hook was reached.
constexpr int kUpgradeCrashed = 42;

// The skip count lets earlier hits of the step through: {"stage", 3} passes three stage hits and
// stops at the fourth.
struct UpgradeStopPoint {
  const char* step;
  int skip;  // hits to let pass first
};

// Shared with the plain-function hooks, which get a test's settings from here. They count skip
// down in place, so it is set afresh before each run.
UpgradeStopPoint g_upgrade_stop;
bool g_upgrade_fails_instead = false;

// Returning false lets the step go on, true makes it fail. The order of the conditions matters:
// skip is counted down only on a hit of the wanted step. In crash mode the process ends through
// _exit, which runs no destructors, much like a kill.
bool stop_hook(std::string_view what, std::string_view step) {
  if (what != "upgrade" || step != g_upgrade_stop.step || g_upgrade_stop.skip-- > 0) return false;
  if (g_upgrade_fails_instead) return true;
  ::_exit(kUpgradeCrashed);
}

const UpgradeStopPoint kStopPoints[] = {{"stage", 0}, {"stage", 3}, {"ready", 0}, {"ready", 2}, {"pack", 0},
                                 {"pack", 1},  {"bucket", 0}, {"bucket", 4}, {"remove", 0}};

// The payloads stay in memory to compare against. The member temp has to be declared before
// immutable_dir, whose initializer reads its path.
struct OldStore {
  TempDir temp;
  fs::path immutable_dir = temp.path() / kImmutableDirectory;
  std::vector<StoredPayload> written;

  explicit OldStore(size_t count = 12) {
    written = testing::write_fragments(immutable_dir, count);
    testing::move_to_old_layout(immutable_dir);
  }

  StoreResult<std::shared_ptr<LocalImmutableStore>> open() {
    ImmutableOpenOptions options;
    options.root = temp.path();
    return testing::run_task(open_local_immutable_store(options));
  }

  bool has_old_directory() const { return fs::exists(immutable_dir / kOldPackDirectory); }
  bool has_staging() const {
    // The counter is wider than the uint8_t group number, which would wrap after 255 and never end
    // the loop.
    for (unsigned g = 0; g < 256; ++g) {
      if (fs::exists(group_directory(immutable_dir, static_cast<uint8_t>(g)) / kUpgradeStaging)) return true;
    }
    return false;
  }

  // How many payloads written are not in `store`; those there read back whole.
  size_t missing_payloads(LocalImmutableStore& store) const {
    size_t missing = 0;
    for (const StoredPayload& item : written) {
      auto got = store.get_now(testing::kOldLayoutPartition, item.address, QueryMatch::MatchFull);
      if (!got) {
        ++missing;
        continue;
      }
      EXPECT_EQ(got->payload, item.payload);
    }
    return missing;
  }

  // Every payload written is read back whole from the converted store.
  void expect_converted(const std::string& label) {
    // Held only inside this function, so that a second call opens the store again from what is on
    // disk.
    auto store = open();
    ASSERT_TRUE(store) << label << ": " << describe(store.error());
    EXPECT_FALSE(has_old_directory()) << label;
    EXPECT_FALSE(has_staging()) << label;
    for (const StoredPayload& item : written) {
      auto got = (*store)->get_now(testing::kOldLayoutPartition, item.address, QueryMatch::MatchFull);
      ASSERT_TRUE(got) << label << ": " << describe(got.error());
      EXPECT_EQ(got->payload, item.payload) << label;
    }
  }
};

std::string label_of(const UpgradeStopPoint& point) { return std::string(point.step) + "#" + std::to_string(point.skip); }

TEST(OldLayoutUpgrade, ConvertsEveryPayloadAndRemovesTheOldDirectory) {
  OldStore old;
  ASSERT_TRUE(old.has_old_directory());
  old.expect_converted("first open");
  old.expect_converted("second open");
}

TEST(OldLayoutUpgrade, AProcessStoppedAtAnyStepLeavesAStoreTheNextOpenConverts) {
  for (const UpgradeStopPoint& point : kStopPoints) {
    OldStore old;
    // The child has its own copy of the globals, so the stop point and hook set there leave the
    // parent's untouched. It leaves by _exit on both paths, so its copy of the store fixture is
    // not destroyed and the directory stays for the parent to open.
    pid_t child = ::fork();
    if (child == 0) {
      g_upgrade_stop = point;
      set_fault_hook(&stop_hook);
      auto upgraded = upgrade_old_pack_directory(old.immutable_dir);
      ::_exit(upgraded ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 or 1 would mean the upgrade returned without stopping, for instance because skip
    // exceeds the number of hits.
    ASSERT_EQ(WEXITSTATUS(status), kUpgradeCrashed) << label_of(point) << " was never reached";
    EXPECT_TRUE(old.has_old_directory()) << label_of(point);
    old.expect_converted(label_of(point));
  }
}

TEST(OldLayoutUpgrade, AFailedStepFailsTheOpenAndKeepsTheOldDirectory) {
  for (const UpgradeStopPoint& point : kStopPoints) {
    OldStore old;
    g_upgrade_stop = point;
    g_upgrade_fails_instead = true;
    set_fault_hook(&stop_hook);
    auto failed = old.open();
    // Taken off before the assertion, which on failure would leave the test with the hook still
    // set, and before the reopening below, which has to get past the same step.
    set_fault_hook(nullptr);
    g_upgrade_fails_instead = false;
    ASSERT_FALSE(failed) << label_of(point);
    EXPECT_TRUE(old.has_old_directory()) << label_of(point);
    old.expect_converted(label_of(point));
  }
}

TEST(OldLayoutUpgrade, AnEmptyOldDirectoryIsRemoved) {
  for (bool with_empty_file : {false, true}) {
    TempDir temp;
    const fs::path old_dir = temp.path() / kImmutableDirectory / kOldPackDirectory;
    fs::create_directories(old_dir);
    if (with_empty_file) std::ofstream(old_dir / "1");
    ImmutableOpenOptions options;
    options.root = temp.path();
    auto opened = testing::run_task(open_local_immutable_store(options));
    ASSERT_TRUE(opened) << describe(opened.error());
    EXPECT_FALSE(fs::exists(old_dir)) << with_empty_file;
  }
}

TEST(OldLayoutUpgrade, APayloadMissingFromTheOldDirectoryIsDroppedAndTheRestConverted) {
  OldStore old(20);
  const fs::path old_file = old.immutable_dir / kOldPackDirectory / "1";
  // Ten bytes off the end reach only into the payload stored last, so one of the 20 is damaged and
  // 19 still read back.
  const uint64_t cut = fs::file_size(old_file) - 10;
  fs::resize_file(old_file, cut);
  auto store = old.open();
  ASSERT_TRUE(store) << describe(store.error());
  EXPECT_FALSE(old.has_old_directory());
  const size_t missing = old.missing_payloads(**store);
  EXPECT_EQ(missing, 1u) << "only the payload cut short is lost";
}

// Which payloads an upgrade copies: a failing append on the "append" step leaves its record without a
// local payload, and the open goes on with the others.
bool fail_appends(std::string_view what, std::string_view step) {
  // With skip 5 the first five appends see 5 down to 1 and pass; the sixth sees 0 and fails, as do
  // those after it, since the count keeps falling. Of 20 payloads 15 are lost.
  return what == "upgrade" && step == "append" && g_upgrade_stop.skip-- <= 0;
}

TEST(OldLayoutUpgrade, APayloadThatCannotBeWrittenIsDroppedAndTheRestConverted) {
  OldStore old(20);
  g_upgrade_stop = UpgradeStopPoint{"append", 5};
  set_fault_hook(&fail_appends);
  auto store = old.open();
  set_fault_hook(nullptr);
  ASSERT_TRUE(store) << describe(store.error());
  EXPECT_FALSE(old.has_old_directory());
  const size_t missing = old.missing_payloads(**store);
  EXPECT_EQ(missing, old.written.size() - 5) << "the first five appends succeeded";
}

}  // namespace
}  // namespace vesk::storage
