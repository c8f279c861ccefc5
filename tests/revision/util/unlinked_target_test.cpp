// Writes never pass through a symbolic link below the working-tree root: a link, or a file, where a
// directory should be is an obstacle; a missing directory is no obstacle (the write makes it).
#include "revision/util/unlinked_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "revision/util/temp_dir.h"

namespace vesk::revision {
namespace {

TEST(UnlinkedTarget, LinksAndFilesWhereDirectoriesShouldBeAreObstacles) {
  testing::TempDir tree;
  testing::TempDir outside;
  const auto root = tree.path();
  std::filesystem::create_directories(root / "real/deep");
  std::filesystem::create_directory_symlink(outside.path(), root / "sub");
  std::filesystem::create_directory_symlink(outside.path(), root / "real/linked");
  std::ofstream(root / "plain") << "x";
  struct Case {
    std::string path;
    bool parents;    // refuse_linked_parents passes
    bool directory;  // refuse_linked_directory passes
  };
  const Case cases[] = {
      {"x.txt", true, true},          {"real/x.txt", true, true},     {"real/deep/x", true, true},
      {"missing/a/b", true, true},    {"sub", true, false},           {"sub/x.txt", false, false},
      {"real/linked/x", false, false}, {"real/linked", true, false},  {"plain/x", false, false},
      {"plain", true, false},         {"", true, true},
  };
  for (const Case& c : cases) {
    const RepoPath path = repo_path_from_str(c.path);
    auto parents = refuse_linked_parents(root, path);
    EXPECT_EQ(parents.has_value(), c.parents) << c.path;
    if (!parents) {
      EXPECT_EQ(parents.error().code, std::errc::not_a_directory) << c.path;
    }
    EXPECT_EQ(refuse_linked_directory(root, path).has_value(), c.directory) << c.path;
    auto target = unlinked_target(root, path);
    EXPECT_EQ(target.has_value(), c.parents) << c.path;
  }
  auto refused = unlinked_target(root, repo_path_from_str("sub/x.txt"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find((root / "sub").native()), std::string::npos) << refused.error().text();
}

}  // namespace
}  // namespace vesk::revision
