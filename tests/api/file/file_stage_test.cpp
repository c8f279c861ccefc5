// The stage export on a repository on disk: the staged files are reported, the counts and the stored
// staged state reach the caller, a second call finds nothing left to stage, paths outside the
// working tree are reported and skipped, and the case policy of the call decides a case-only rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_stage_host.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;
using FileStage = FileStageTest;

TEST_F(FileStage, StagesNewFilesStoresTheStateAndFindsNothingTheSecondTime) {
  write_file(tree.path() / "a.txt", "alpha");
  write_file(tree.path() / "dir" / "b.txt", "beta");
  FileStageHost first;
  ASSERT_EQ(stage(first, {root}), 0) << first.result;
  EXPECT_EQ(first.types, (std::vector<uint32_t>{kBegin, kFinished, kStored, VESK_EVENT_RESULT}));
  // One path was given, the root, however many files lie below it.
  EXPECT_EQ(first.given, 1u);
  EXPECT_EQ(first.finished.files_added, 2u);
  EXPECT_EQ(first.finished.directories_added, 1u);
  // Two files plus the new directory "dir" make 3. Only files are reported one by one, so `staged`
  // has two entries.
  EXPECT_EQ(first.finished.total, 3u);
  EXPECT_EQ(first.stored.repository_id.bytes[0], 0x42);
  // Any byte other than zero is enough: the test checks that an address was reported, without
  // fixing its value.
  EXPECT_NE(std::vector<uint8_t>(first.stored.staged_state.bytes, first.stored.staged_state.bytes + 32),
            std::vector<uint8_t>(32, 0));
  EXPECT_EQ(first.staged.size(), 2u);

  FileStageHost second;
  ASSERT_EQ(stage(second, {root}), 0) << second.result;
  // The sequence lacks the store event: when nothing changed, no new staged state is stored.
  EXPECT_EQ(second.types, (std::vector<uint32_t>{kBegin, kFinished, VESK_EVENT_RESULT}));
  EXPECT_TRUE(second.staged.empty());
  EXPECT_EQ(second.finished.total, 0u);
}

TEST_F(FileStage, WithoutScanOnlyDirtyNodesAreStaged) {
  write_file(tree.path() / "new.txt", "new");
  FileStageHost host;
  // The last argument switches scanning off. The file was written without telling the repository,
  // so it isn't marked dirty and the call doesn't find it, yet it succeeds.
  ASSERT_EQ(stage(host, {root}, 0, 0), 0) << host.result;
  EXPECT_EQ(host.types, (std::vector<uint32_t>{kBegin, kFinished, VESK_EVENT_RESULT}));
  EXPECT_TRUE(host.staged.empty());
}

TEST_F(FileStage, APathOutsideTheWorkingTreeIsReportedAndSkipped) {
  write_file(tree.path() / "in.txt", "in");
  revision::testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "out.txt").string();
  const std::string inside = (tree.path() / "in.txt").string();
  FileStageHost host;
  // The outside path comes first, which shows that skipping it does not stop the paths after it
  // from being staged.
  ASSERT_EQ(stage(host, {outside, inside}), 0) << host.result;
  // Counts the paths as given, so the skipped one is included.
  EXPECT_EQ(host.given, 2u);
  EXPECT_EQ(host.ignored, std::vector<std::string>{outside});
  EXPECT_EQ(host.staged, (std::vector<Staged>{{"in.txt", "", 1}}));
}

TEST_F(FileStage, TheCasePolicyDecidesACaseOnlyRename) {
  write_file(tree.path() / "Readme.txt", "text");
  FileStageHost added;
  ASSERT_EQ(stage(added, {root}), 0) << added.result;
  // The old name has to be staged before this rename; otherwise there would be no recorded name
  // for the new one to differ from.
  std::filesystem::rename(tree.path() / "Readme.txt", tree.path() / "README.txt");

  // Covers the default 0 and two further values, all of which must be refused. The loop can share
  // one repository because a refused call stores nothing, so each pass and the accepted rename
  // below start from the same staged "Readme.txt".
  for (uint32_t refused_policy : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(refused_policy);
    FileStageHost host;
    EXPECT_NE(stage(host, {root}, refused_policy), 0);
    EXPECT_EQ(host.result, "A name case mismatch was detected");
    // Even a failed call ends with the result event.
    EXPECT_EQ(host.types.back(), VESK_EVENT_RESULT);
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), kStored), 0);
  }

  FileStageHost renamed;
  ASSERT_EQ(stage(renamed, {root}, VESK_CASE_CHANGE_RENAME), 0) << renamed.result;
  // A single entry with the old name as its source: the file is reported as moved, not as a
  // removal and an addition.
  EXPECT_EQ(renamed.staged, (std::vector<Staged>{{"README.txt", "Readme.txt", 3}}));
  EXPECT_EQ(renamed.finished.files_moved, 1u);
}

TEST_F(FileStage, AMovedFileIsRelinkedAndRenamedSoThatNothingIsLeftToStage) {
  write_file(tree.path() / "dir" / "a.txt", "alpha");
  FileStageHost added;
  ASSERT_EQ(stage(added, {root}), 0) << added.result;
  // Renaming on disk does not create the target's parent. Both steps come before the staged move,
  // which expects the destination to exist already.
  std::filesystem::create_directories(tree.path() / "other");
  std::filesystem::rename(tree.path() / "dir" / "a.txt", tree.path() / "other" / "b.txt");

  FileStageHost moved;
  ASSERT_EQ(move(moved, "dir/a.txt", "other/b.txt"), 0) << moved.result;
  EXPECT_EQ(moved.types, (std::vector<uint32_t>{kBegin, kFinished, kStored, VESK_EVENT_RESULT}));
  EXPECT_EQ(moved.given, 1u);
  EXPECT_EQ(moved.finished.files_added, 1u);  // a staged addition stays one
  EXPECT_EQ(moved.finished.directories_added, 1u);  // the new parent

  FileStageHost again;
  ASSERT_EQ(stage(again, {root}), 0) << again.result;
  EXPECT_TRUE(again.staged.empty());
  // A full scan agrees with the moved state, including the directory "dir", which is now empty on
  // disk.
  EXPECT_EQ(again.finished.total, 0u);
}

TEST_F(FileStage, MovesThatCannotBeStagedAreRefused) {
  write_file(tree.path() / "dir" / "a.txt", "alpha");
  write_file(tree.path() / "file.txt", "file");
  FileStageHost added;
  ASSERT_EQ(stage(added, {root}), 0) << added.result;
  // Made after the stage, so it exists on disk without being staged. It serves as the directory
  // target for moving a file onto a directory and for moving "dir" into itself.
  std::filesystem::create_directories(tree.path() / "dir" / "inner");
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"dir/a.txt", "dir/a.txt", "Cannot move a path to itself"},
      {"dir/a.txt", "dir/gone.txt", "Path dir/gone.txt does not exist in repository "},
      {"nothing.txt", "file.txt", "Node not found"},
      {"dir/a.txt", "dir/inner", "Cannot move a file to a directory"},
      {"dir", "file.txt", "Cannot move a directory to a file"},
      {"dir", "dir/inner", "Cannot move a directory into itself"},
  };
  // The rows share one staged state, which holds because a refused move stores nothing. Each
  // isolates one cause: "nothing.txt" is moved to the existing "file.txt", so the missing source
  // decides the outcome, while "dir/gone.txt" was never written, so the destination does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FileStageHost host;
    EXPECT_NE(move(host, c.from, c.to), 0);
    // Compared in full, so the trailing space of the "does not exist" message counts as well.
    EXPECT_EQ(host.result, c.message);
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), kStored), 0);
  }
}

}  // namespace
}  // namespace vesk::api::testing
