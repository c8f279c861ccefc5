// A sync back to the revision a branch started from keeps the working copy on that branch: a later
// sync without a revision brings it to the branch's latest again, and a commit lands on the branch.
#include <gtest/gtest.h>

#include <string>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

TEST(SyncBranchPoint, TheWorkingCopyStaysOnItsBranch) {
  OfflineWorkingCopy copy;
  copy.write("a.txt", "alpha\n");
  const std::string branch_point = copy.commit("base");
  ASSERT_EQ(copy.branch_off("x").code, 0);
  copy.write("b.txt", "beta\n");
  copy.commit("on x");

  const CallOutcome back = copy.sync(branch_point);
  ASSERT_EQ(back.code, 0) << back;
  EXPECT_EQ(copy.tree(), (OfflineWorkingCopy::Tree{{"a.txt", "f:alpha\n"}}));

  const CallOutcome latest = copy.sync("");
  ASSERT_EQ(latest.code, 0) << latest;
  EXPECT_EQ(copy.tree(), (OfflineWorkingCopy::Tree{{"a.txt", "f:alpha\n"}, {"b.txt", "f:beta\n"}}));

  // "main" still holds only the branch point.
  ASSERT_EQ(copy.switch_to("main").code, 0);
  EXPECT_EQ(copy.tree(), (OfflineWorkingCopy::Tree{{"a.txt", "f:alpha\n"}}));
}

}  // namespace
}  // namespace vesk::api::testing
