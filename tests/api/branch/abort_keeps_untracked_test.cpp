// The abort of a pending revert or merge after a status has seen the working tree: it takes back
// what the revert or merge wrote and nothing else, so files no revision holds (in a directory of
// their own as well) and a local edit of a file the revert or merge left alone stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

struct PendingChange {
  const char* name;
  // Leaves `copy` with a pending revert or merge that changed "a.txt" (the merge also adds a
  // directory) and returns the tree the abort should bring back, before the user's own entries.
  std::function<Tree(OfflineWorkingCopy& copy)> start;
  std::function<CallOutcome(OfflineWorkingCopy& copy)> abort;
};

const std::vector<PendingChange> kPendingChanges = {
    {"a revert left pending",
     [](OfflineWorkingCopy& copy) {
       copy.write("a.txt", "a\n");
       copy.write("t.txt", "t\n");
       copy.commit("base");
       copy.write("a.txt", "a changed\n");
       const std::string changed = copy.commit("change a");
       const Tree before = copy.tree();
       EXPECT_EQ(copy.revert(changed, "revert", true).code, 0);
       return before;
     },
     [](OfflineWorkingCopy& copy) { return copy.abort_revert(); }},
    {"a merge left in conflict",
     [](OfflineWorkingCopy& copy) {
       copy.write("a.txt", "a\n");
       copy.write("t.txt", "t\n");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("x").code, 0);
       copy.write("a.txt", "a on x\n");
       copy.write("m/f.txt", "from x\n");
       copy.commit("x");
       EXPECT_EQ(copy.switch_to("main").code, 0);
       copy.write("a.txt", "a on main\n");
       copy.commit("main");
       const Tree before = copy.tree();
       EXPECT_EQ(copy.merge("x").code, 0);
       return before;
     },
     [](OfflineWorkingCopy& copy) { return copy.abort_merge(); }},
};

TEST(AbortKeepsUntracked, AnAbortTakesBackOnlyWhatTheRevertOrMergeWrote) {
  for (const PendingChange& pending : kPendingChanges) {
    SCOPED_TRACE(pending.name);
    OfflineWorkingCopy copy;
    Tree expected = pending.start(copy);
    copy.write("notes.txt", "notes\n");
    copy.write("new/u.txt", "u\n");
    copy.write("t.txt", "t edited\n");
    expected["notes.txt"] = "f:notes\n";
    expected["new"] = "d";
    expected["new/u.txt"] = "f:u\n";
    expected["t.txt"] = "f:t edited\n";
    EXPECT_FALSE(copy.changed_paths(true).empty());

    const CallOutcome outcome = pending.abort(copy);
    ASSERT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), expected);
  }
}

}  // namespace
}  // namespace vesk::api::testing
