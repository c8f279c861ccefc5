// Putting merge marks back while a merge is pending: the working-tree conflict test, the refusal
// without a pending merge, an empty path list that stores the working state, a failing path that
// stores nothing, and the marks a branch difference leads to.
#include "revision/stage/merge_resolution_restage.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/runtime/interval.h"
#include "revision/branch/branch_diff.h"
#include "../merge/merge_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

using node_flags::StagedMerge;
using node_flags::StagedMergeConflict;

// The event sender is a plain function that cannot reach the fixture, so its records live at
// namespace scope. The recorder writes under this lock, and types() and progress_totals() copy
// under it.
std::mutex g_restage_lock;
std::vector<uint32_t> g_restage_types;
// The start value means that no begin event has arrived. It has to differ from 0, the count
// expected for an empty path list.
uint64_t g_restage_begin = ~0ull;
std::vector<uint64_t> g_restage_progress;  // the totals of the events 104

// Keeps the begin count and the progress totals, then appends the type of whatever arrived, so one
// list shows order, presence and absence.
void record_restage_event(const VeskEvent& event, std::shared_ptr<const void>) {
  std::lock_guard guard(g_restage_lock);
  if (event.type == VESK_EVENT_FILE_STAGE_FIRST) {
    auto data = vesk_test::event_payload<VeskFileStageBeginEventData>(event);
    g_restage_begin = data.count;
  } else if (event.type == VESK_EVENT_FILE_STAGE_FIRST + 1) {
    g_restage_progress.push_back(vesk_test::event_payload<VeskFileStageProgressEventData>(event).total);
  }
  g_restage_types.push_back(event.type);
}

TEST(WorkingTreeConflictTest, SideCopiesThenMarkersDecide) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string side;  // a side copy written as a regular file
    bool side_is_directory;
    bool conflict;
  };
  // One "<<<<<<<" line is enough for a conflict, while "=======" alone is not. A side copy counts
  // without any marker, but it must be a regular file: the directory dircopy.txt~mine leaves the
  // answer false.
  const Case cases[] = {
      {"clean.txt", "one\ntwo\n", "", false, false},
      {"theirs.txt", "one\n", "~theirs", false, true},
      {"base.txt", "one\n", "~base", false, true},
      {"marked.txt", "a\n<<<<<<< mine\nb\n", "", false, true},
      {"separator.txt", "a\n=======\nb\n", "", false, false},
      {"dircopy.txt", "one\n", "~mine", true, false},
  };
  for (const Case& c : cases) {
    const auto file = dir.write(c.name, c.content);
    if (!c.side.empty()) {
      if (c.side_is_directory) {
        std::filesystem::create_directories(dir / (c.name + c.side));
      } else {
        dir.write(c.name + c.side, "x");
      }
    }
    EXPECT_EQ(run(working_tree_shows_conflict(file)), c.conflict) << c.name;
  }
  // A file that does not exist shows no conflict.
  EXPECT_FALSE(run(working_tree_shows_conflict(dir / "missing.txt")));
}

class RestageTest : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    base::set_call_event_sender(&record_restage_event);
    // The records outlive a test, so without this the events of an earlier test would be counted
    // again.
    std::lock_guard guard(g_restage_lock);
    g_restage_types.clear();
    g_restage_progress.clear();
    g_restage_begin = ~0ull;
  }
  void TearDown() override {
    // The difference function is installed through a free function, not held by the fixture, so it
    // is taken out here to keep one test's lambda from serving the next.
    install_three_way_diff(nullptr);
    MergeTest::TearDown();
  }

  // A staged state with a.txt and b.txt staged, recording `merged` as its merge parent.
  void pending(bool merging = true) {
    merged = new_empty_state();
    add_file(merged, "a.txt", 0);
    // The merged state is stored first because the staged state records its address.
    merged_address = run(store_revision_state(merged, states)).value_or(base::Address{});
    StateRef staged = new_empty_state();
    // The three files start as plain modifications, so a merge or conflict mark found on them
    // later was put there by the call under test.
    add_file(staged, "a.txt", node_flags::StagedModify);
    add_file(staged, "b.txt", node_flags::StagedModify);
    add_file(staged, "c.txt", node_flags::StagedModify);
    // The merge parent is the one difference between the two variants, so the refusal test depends
    // on its absence alone.
    if (merging) set_state_merge_parent(*staged, merged_address);
    staged_before = store_staged(staged);
  }
  StageResult<void> stage(std::vector<std::string> names) {
    for (std::string& name : names) name = (tree.path() / name).string();
    return run(stage_merge_paths(writable, std::move(names)));
  }
  std::vector<uint32_t> types() {
    std::lock_guard guard(g_restage_lock);
    return g_restage_types;
  }
  std::vector<uint64_t> progress_totals() {
    std::lock_guard guard(g_restage_lock);
    return g_restage_progress;
  }

  StateRef merged;
  base::Address merged_address{};
  base::Address staged_before{};
};

std::string describe(const StageResult<void>& result) {
  return result ? std::string("<success>") : error_text(result.error());
}

TEST_F(RestageTest, WithoutAPendingMergeNothingStartsAndNothingIsStored) {
  pending(false);
  auto refused = stage({"a.txt"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(describe(refused).find("Not in a pending merge"), std::string::npos) << describe(refused);
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
  // Not even a begin event is seen: the refusal comes before the call announces any work.
  EXPECT_TRUE(types().empty());
  EXPECT_EQ(staged_anchor(), staged_before);
}

TEST_F(RestageTest, AnEmptyListStoresTheWorkingStateAndReportsIt) {
  pending();
  auto staged = stage({});
  ASSERT_TRUE(staged.has_value()) << describe(staged);
  // A count of 0 instead of the start value ~0 shows that the begin event is sent even without
  // paths.
  EXPECT_EQ(g_restage_begin, 0u);
  const std::vector<uint32_t> seen = types();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), uint32_t(VESK_EVENT_FILE_STAGE_FIRST));
  EXPECT_EQ(seen.back(), uint32_t(VESK_EVENT_FILE_STAGE_LAST));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), uint32_t(VESK_EVENT_FILE_STAGE_FIRST + 1)), 0);
}

TEST_F(RestageTest, AFailingPathStopsTheCallBeforeAnythingIsStored) {
  pending();
  install_failing_three_way_diff();  // the branch difference cannot run
  auto failed = stage({"a.txt", "b.txt"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().inner.kind(), error_set::ErrorKind::NotSupported) << describe(failed);
  EXPECT_EQ(staged_anchor(), staged_before);
  const std::vector<uint32_t> seen = types();
  // The begin event may already have been sent, so only the closing one is ruled out here.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), uint32_t(VESK_EVENT_FILE_STAGE_LAST)), 0);
}

TEST_F(RestageTest, ChangesAreMarkedMergedOrConflictedAsTheWorkingTreeShows) {
  pending();
  write_file("a.txt", "merged\n");
  write_file("b.txt", "kept\n");
  write_file("b.txt~theirs", "theirs\n");
  write_file("c.txt", "kept\n");
  // The function ignores which path it is asked about and sends all three changes at once, which
  // fits the single "." staged below.
  install_three_way_diff([](RepositoryRef repository, BranchDiffSender sender, base::Address, base::Address,
                            base::Address, ThreeWayDiffOptions) -> asio::awaitable<BranchResult<void>> {
    NodeChange a;
    a.path = repo_path_from_str("a.txt");
    NodeChange b;
    b.path = repo_path_from_str("b.txt");
    NodeChange c;
    c.path = repo_path_from_str("c.txt");
    co_await sender.send(BranchDiffItem(std::move(a)));
    co_await sender.send(BranchDiffItem(std::move(b)));
    // c.txt has neither markers nor a side copy on disk, so its conflict mark has to come from
    // being sent as a pair.
    co_await sender.send(BranchDiffItem(std::make_unique<NodeChangePair>(NodeChange{}, std::move(c))));
    (void)repository;
    co_return BranchResult<void>{};
  });
  auto staged = stage({"."});
  ASSERT_TRUE(staged.has_value()) << describe(staged);
  EXPECT_TRUE(has_all(staged_flags("a.txt"), StagedMerge));
  EXPECT_FALSE(has_all(staged_flags("a.txt"), StagedMergeConflict));
  EXPECT_TRUE(has_all(staged_flags("b.txt"), StagedMergeConflict));  // its ~theirs copy is still there
  EXPECT_TRUE(has_all(staged_flags("c.txt"), StagedMergeConflict));  // a conflict pair
  EXPECT_NE(staged_anchor(), staged_before);
}

// One interval serves the whole call, and its events 104 count what the path tasks staged: a.txt is
// staged at once, b.txt's difference takes longer than a period.
TEST_F(RestageTest, ProgressCountsTheStagedPathsOnOneIntervalPerCall) {
  pending();
  write_file("a.txt", "merged\n");
  write_file("b.txt", "kept\n");
  install_three_way_diff([](RepositoryRef, BranchDiffSender sender, base::Address, base::Address, base::Address,
                            ThreeWayDiffOptions options) -> asio::awaitable<BranchResult<void>> {
    // The difference is asked for per path, and options.path tells which one. For b.txt nothing is
    // sent, so the total must stay at the 1 from a.txt.
    if (options.path && options.path->text() == "b.txt") {
      co_await base::sleep_for(std::chrono::milliseconds(2000));
      co_return BranchResult<void>{};
    }
    NodeChange a;
    a.path = repo_path_from_str("a.txt");
    a.to.flags = node_flags::File;
    co_await sender.send(BranchDiffItem(std::move(a)));
    co_return BranchResult<void>{};
  });
  auto staged = stage({"a.txt", "b.txt"});
  ASSERT_TRUE(staged.has_value()) << describe(staged);
  const std::vector<uint64_t> totals = progress_totals();
  // Ticks fall due every 500 ms while b.txt's difference waits 2 s; an interval of its own for b.txt
  // would start counting again from 0 after a.txt was counted.
  ASSERT_GE(totals.size(), 2u);
  // Totals of 1, 1, 1 pass, while 1, 0, 0 would show a fresh count. About four ticks fit into the
  // wait, and two are enough for the comparison.
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << "a new interval started counting again for b.txt";
  EXPECT_EQ(totals.back(), 1u) << "the event 104 during b.txt does not count a.txt";
}

}  // namespace
}  // namespace vesk::revision::testing
