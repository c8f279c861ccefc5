// The dirty exports on a repository on disk, seen through what a later stage without scanning
// collects: a marked new file is staged, a dirty addition whose file went again leaves nothing, a
// dirty move carries the addition to the new path, a dirty copy adds the destination; paths outside
// the working tree are reported, and moves that cannot be recorded are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_stage_host.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;

class FileDirty : public FileStageTest {
 protected:
  // What a stage of the whole tree without scanning stages.
  std::vector<Staged> staged_from_marks() {
    FileStageHost host;
    EXPECT_EQ(stage(host, {root}, 0, 0), 0) << host.result;
    return host.staged;
  }
};

TEST_F(FileDirty, AMarkedNewFileIsWhatAStageWithoutScanningStages) {
  write_file(tree.path() / "a" / "b" / "c.txt", "deep");
  write_file(tree.path() / "unmarked.txt", "not told");
  revision::testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "x").string();
  FileStageHost host;
  ASSERT_EQ(dirty(host, {in_tree("a/b/c.txt"), outside}), 0) << host.result;
  EXPECT_EQ(host.ignored, std::vector<std::string>{outside});
  EXPECT_EQ(staged_from_marks(), (std::vector<Staged>{{"a/b/c.txt", "", 1}}));
}

TEST_F(FileDirty, ADirtyAdditionWhoseFileWentLeavesNothingToStage) {
  write_file(tree.path() / "dir" / "gone.txt", "short-lived");
  write_file(tree.path() / "dir" / "kept.txt", "kept");
  FileStageHost added;
  ASSERT_EQ(dirty(added, {in_tree("dir/gone.txt")}), 0) << added.result;
  std::filesystem::remove(tree.path() / "dir" / "gone.txt");
  FileStageHost reverted;
  ASSERT_EQ(dirty(reverted, {in_tree("dir/gone.txt")}), 0) << reverted.result;
  EXPECT_TRUE(staged_from_marks().empty());
}

TEST_F(FileDirty, AMarkedDirectoryBringsItsContents) {
  write_file(tree.path() / "new" / "one.txt", "1");
  write_file(tree.path() / "new" / "sub" / "two.txt", "2");
  FileStageHost host;
  ASSERT_EQ(dirty(host, {in_tree("new")}), 0) << host.result;
  EXPECT_EQ(staged_from_marks(), (std::vector<Staged>{{"new/one.txt", "", 1}, {"new/sub/two.txt", "", 1}}));
}

TEST_F(FileDirty, ADirtyMoveCarriesTheAdditionAndACopyAddsTheDestination) {
  write_file(tree.path() / "a.txt", "alpha");
  std::filesystem::create_directories(tree.path() / "dir");
  FileStageHost added;
  ASSERT_EQ(dirty(added, {in_tree("a.txt"), in_tree("dir")}), 0) << added.result;

  std::filesystem::rename(tree.path() / "a.txt", tree.path() / "dir" / "moved.txt");
  FileStageHost moved;
  ASSERT_EQ(dirty_relocate(moved, "a.txt", "dir/moved.txt", false), 0) << moved.result;
  std::filesystem::copy_file(tree.path() / "dir" / "moved.txt", tree.path() / "copy.txt");
  FileStageHost copied;
  ASSERT_EQ(dirty_relocate(copied, "dir/moved.txt", "copy.txt", true), 0) << copied.result;

  std::vector<Staged> staged = staged_from_marks();
  std::sort(staged.begin(), staged.end(), [](const Staged& a, const Staged& b) { return a.path < b.path; });
  EXPECT_EQ(staged, (std::vector<Staged>{{"copy.txt", "", 0}, {"dir/moved.txt", "", 1}}));
}

TEST_F(FileDirty, MovesThatCannotBeRecordedAreRefused) {
  write_file(tree.path() / "dir" / "a.txt", "alpha");
  FileStageHost added;
  ASSERT_EQ(dirty(added, {in_tree("dir")}), 0) << added.result;
  struct Case {
    const char* from;
    const char* to;
    bool copy;
    const char* message;
  } cases[] = {
      {"dir/a.txt", "dir/a.txt", false, "Cannot move a path to itself"},
      {"dir", "dir/inner", false, "Cannot move a path into itself"},
      {"nothing.txt", "x.txt", false, "Node not found"},
      {"nothing.txt", "x.txt", true, "Node not found"},
      {"dir/a.txt", "nowhere/x.txt", false, "Node not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    FileStageHost host;
    EXPECT_NE(dirty_relocate(host, c.from, c.to, c.copy), 0);
    EXPECT_EQ(host.result, c.message);
  }
}

}  // namespace
}  // namespace vesk::api::testing
