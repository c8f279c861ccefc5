// A branch's head moves only with the commits made on it. Creating a branch makes it the working
// copy's branch; once the working copy is back on the parent, the new branch keeps the revision it
// was made at while the parent goes on, also when other branches are made.
#include <gtest/gtest.h>

#include <string>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

TEST(BranchHead, ABranchLeftBehindStaysWhereItWasMade) {
  OfflineWorkingCopy copy;
  copy.write("a", "one\n");
  const std::string first = copy.commit("one");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(copy.create_branch("b").code, 0);
  EXPECT_EQ(copy.branch_head("b"), first);
  ASSERT_EQ(copy.switch_to("main").code, 0);
  copy.write("a", "two\n");
  copy.commit("two");
  copy.write("a", "three\n");
  const std::string third = copy.commit("three");
  EXPECT_EQ(copy.branch_head("b"), first);
  EXPECT_EQ(copy.branch_head("main"), third);

  ASSERT_EQ(copy.create_branch("c").code, 0);
  EXPECT_EQ(copy.branch_head("b"), first);
  EXPECT_EQ(copy.branch_head("c"), third);
  EXPECT_EQ(copy.branch_head("main"), third);

  ASSERT_EQ(copy.switch_to("b").code, 0);
  EXPECT_EQ(copy.tree(), (Tree{{"a", "f:one\n"}}));
}

TEST(BranchHead, TheCommitsAfterACreateMoveTheNewBranchAndLeaveItsParent) {
  OfflineWorkingCopy copy;
  copy.write("a", "one\n");
  const std::string first = copy.commit("one");
  ASSERT_EQ(copy.create_branch("b").code, 0);
  copy.write("a", "two\n");
  const std::string second = copy.commit("two");
  EXPECT_EQ(copy.branch_head("b"), second);
  EXPECT_EQ(copy.branch_head("main"), first);
  ASSERT_EQ(copy.switch_to("main").code, 0);
  EXPECT_EQ(copy.tree(), (Tree{{"a", "f:one\n"}}));
}

}  // namespace
}  // namespace vesk::api::testing
