// A switch that writes a file anew leaves no record of the times of the file that stood at its path:
// should that file come back unchanged, as a directory moved away and back brings its files with
// their times and inodes, a status reads it again instead of taking it for the node written there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/branch/offline_working_copy.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {
namespace {

TEST(SwitchForgetsFileTimes, AFileBroughtBackOverAWrittenPathIsSeenChanged) {
  OfflineWorkingCopy copy;
  copy.write("d/f.txt", "alpha alpha\n");
  copy.commit("base");
  ASSERT_EQ(copy.branch_off("b1").code, 0);
  copy.write("d/f.txt", "gamma gamma\n");  // the same size
  // Past the margin within which a file's times are too recent to vouch for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  copy.commit("gamma");
  EXPECT_TRUE(copy.changed_paths().empty());

  revision::testing::TempDir away;
  std::filesystem::rename(copy.root() / "d", away.path() / "d");
  ASSERT_EQ(copy.switch_to("main").code, 0);
  EXPECT_EQ(copy.tree(), (OfflineWorkingCopy::Tree{{"d", "d"}, {"d/f.txt", "f:alpha alpha\n"}}));
  copy.remove("d");
  std::filesystem::rename(away.path() / "d", copy.root() / "d");
  EXPECT_EQ(copy.changed_paths(), (std::vector<std::string>{"d/f.txt"}));
}

}  // namespace
}  // namespace vesk::api::testing
