// Initialising a repository directory on its own: what a refused root reports, and the stores held
// in memory when asked.
#include "revision/repository/init_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "revision/anchor/anchors.h"
#include "revision/branch/branch_names.h"
#include "revision/util/result_text.h"
#include "revision/util/run_task.h"
#include "revision/util/temp_dir.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::display;
using testing::run;
using testing::TempDir;

// The two ids are filled with different bytes, so a later 0x33 can only have come from the branch
// id and not from the repository id. The token is acquired for the same root that the request
// names, even when the test has not created that directory.
InitDirectoryRequest request_for(const fs::path& root, bool in_memory) {
  base::Id16 repository;
  repository.bytes.fill(0x21);
  base::Id16 branch;
  branch.bytes.fill(0x33);
  WriteToken token = run(acquire_write_token(root));
  return InitDirectoryRequest{RepositoryConfig{}, root, token, repository, branch, "trunk", in_memory};
}

TEST(InitializeRepositoryDirectory, ARootWithARepositoryDirectoryIsRefusedByItsOwnPath) {
  TempDir tree;
  fs::create_directories(tree / ".zub");
  auto refused = run(initialize_repository_directory(request_for(tree.path(), true)));
  ASSERT_FALSE(refused);
  // The message carries the root that was asked for, not the `.zub` directory that caused the
  // refusal.
  EXPECT_EQ(display(refused), "Repository already exist in path " + tree.path().native());
  // A refusal must come before anything is written, so no second repository directory appears
  // beside the first.
  EXPECT_FALSE(fs::exists(tree / ".vesk"));
}

TEST(InitializeRepositoryDirectory, InMemoryStoresLeaveOnlyTheIdentityAndConfigurationOnDisk) {
  TempDir tree;
  // None of the three path levels exists yet, so initialising has to create the parents as well.
  const fs::path root = tree / "not/yet/there";
  auto made = run(initialize_repository_directory(request_for(root, true)));
  ASSERT_TRUE(made) << display(made);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / ".vesk")) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.toml", "id", "instance"}));
  // The branch name and the anchor are read back through the returned repository, which shows that
  // the in-memory stores were filled although the directory holds no files for them.
  auto branch = run(lookup_branch_id(*made, "trunk"));
  ASSERT_TRUE(branch) << display(branch);
  EXPECT_EQ(branch->bytes[0], 0x33);
  auto anchor = run(load_current_anchor(*made));
  ASSERT_TRUE(anchor) << display(anchor);
  EXPECT_EQ(anchor->branch, *branch);
}

}  // namespace
}  // namespace vesk::revision
