// A merge where this branch replaced a directory by a symbolic link and the other branch edited a
// file below the directory. A scan follows a link, so this branch committed what the link leads to:
// a file, a directory of other files, or nothing. The merge never writes through the link: a link to
// a file is this branch's file meeting the incoming directory, a conflict that keeps the link until
// the path is resolved; where the incoming edit would land below the link, the merge is refused
// before it writes, and the link and what it leads to stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

// The base: d/x and d/y, t.txt and other/z; the other branch "b1" edits d/x; this branch replaces d
// by a link to `target` and commits. The copy stands on this branch.
void replace_directory_by_link(OfflineWorkingCopy& copy, const std::string& target) {
  copy.write("d/x", "one\ntwo\n");
  copy.write("d/y", "why\n");
  copy.write("t.txt", "tee\n");
  copy.write("other/z", "zed\n");
  copy.commit("base");
  ASSERT_EQ(copy.branch_off("b1").code, 0);
  copy.write("d/x", "one\ntwo\nthree\n");
  copy.commit("edit");
  ASSERT_EQ(copy.switch_to("main").code, 0);
  copy.remove("d");
  std::filesystem::create_symlink(target, copy.root() / "d");
  copy.commit("link");
}

TEST(MergeDirectoryReplacedByLink, ALinkToAFileIsAConflictThatKeepsTheLink) {
  OfflineWorkingCopy copy;
  replace_directory_by_link(copy, "t.txt");
  const Tree before = copy.tree();
  ASSERT_EQ(before.at("d"), "l:t.txt");
  const CallOutcome merged = copy.merge("b1");
  ASSERT_EQ(merged.code, 0) << merged;
  EXPECT_EQ(copy.tree(), before);
  EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{"d"});
  // Resolved as theirs, the incoming directory takes the link's place; the file it led to stays.
  ASSERT_EQ(copy.resolve_merge_theirs("d").code, 0);
  Tree resolved = before;
  resolved["d"] = "d";
  resolved["d/x"] = "f:one\ntwo\nthree\n";
  resolved["d/y"] = "f:why\n";
  EXPECT_EQ(copy.tree(), resolved);
  ASSERT_EQ(copy.commit_staged("merged").code, 0);
  EXPECT_TRUE(copy.changed_paths(true).empty());
  EXPECT_EQ(copy.tree(), resolved);
}

TEST(MergeDirectoryReplacedByLink, AnEditBelowTheLinkIsRefusedBeforeAnythingIsWritten) {
  revision::testing::TempDir outside;
  std::filesystem::create_directories(outside.path() / "o");
  std::ofstream(outside.path() / "o" / "x") << "outside\n";
  struct Case {
    const char* name;
    std::string target;
  };
  const Case cases[] = {
      {"a link to a directory of the tree", "other"},
      {"a link that leads nowhere", "nowhere"},
      {"a link out of the tree", (outside.path() / "o").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineWorkingCopy copy;
    replace_directory_by_link(copy, c.target);
    const Tree before = copy.tree();
    const CallOutcome merged = copy.merge("b1");
    EXPECT_NE(merged.code, 0) << merged;
    EXPECT_EQ(copy.tree(), before);
    EXPECT_TRUE(copy.changed_paths(true).empty());
    EXPECT_NE(copy.abort_merge().code, 0) << "no merge is left pending";
    // Out of the tree, the directory the link leads to holds its one file as it was.
    std::ifstream in(outside.path() / "o" / "x", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside\n");
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(outside.path()),
                            std::filesystem::recursive_directory_iterator()),
              2);
  }
}

}  // namespace
}  // namespace vesk::api::testing
