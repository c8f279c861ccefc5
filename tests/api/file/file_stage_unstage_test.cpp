// The unstage export on a repository on disk: without a staged state it does nothing; a staged
// addition becomes a dirty addition again (so that a later stage without scanning stages it anew);
// a modification staged over an unchanged working file leaves nothing staged or dirty, and the
// staged anchor is cleared; paths outside the working tree are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_stage_host.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;

class FileUnstage : public FileStageTest {};

TEST_F(FileUnstage, WithoutAStagedStateNothingHappens) {
  FileStageHost host;
  ASSERT_EQ(unstage(host, {root}), 0) << host.result;
  EXPECT_EQ(host.types, std::vector<uint32_t>{VESK_EVENT_RESULT});
}

TEST_F(FileUnstage, AStagedAdditionBecomesADirtyAdditionAgain) {
  write_file(tree.path() / "dir" / "a.txt", "alpha");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {root}), 0) << staged.result;

  revision::testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "x").string();
  FileStageHost host;
  ASSERT_EQ(unstage(host, {outside, root}), 0) << host.result;
  EXPECT_EQ(host.types, (std::vector<uint32_t>{kUnstageBegin, VESK_EVENT_PATH_CHANGED, kUnstageFinished,
                                               kUnstageStored, VESK_EVENT_RESULT}));
  EXPECT_EQ(host.ignored, std::vector<std::string>{outside});
  EXPECT_EQ(host.unstaged, std::vector<std::string>{"dir/a.txt"});
  EXPECT_EQ(host.unstage_counts.files, 1u);
  EXPECT_EQ(host.unstage_counts.directories, 1u);

  FileStageHost again;
  ASSERT_EQ(stage(again, {root}, 0, 0), 0) << again.result;
  EXPECT_EQ(again.staged, (std::vector<Staged>{{"dir/a.txt", "", 1}}));
}

TEST_F(FileUnstage, UnstagingOnePathLeavesTheOthersStaged) {
  write_file(tree.path() / "a.txt", "alpha");
  write_file(tree.path() / "b.txt", "beta");
  FileStageHost staged;
  ASSERT_EQ(stage(staged, {root}), 0) << staged.result;
  FileStageHost host;
  ASSERT_EQ(unstage(host, {in_tree("a.txt")}), 0) << host.result;
  EXPECT_EQ(host.unstaged, std::vector<std::string>{"a.txt"});
  FileStageHost second;
  ASSERT_EQ(unstage(second, {in_tree("b.txt")}), 0) << second.result;
  EXPECT_EQ(second.unstaged, std::vector<std::string>{"b.txt"});
  FileStageHost third;
  ASSERT_EQ(unstage(third, {in_tree("b.txt")}), 0) << third.result;
  EXPECT_TRUE(third.unstaged.empty());
}

}  // namespace
}  // namespace vesk::api::testing
