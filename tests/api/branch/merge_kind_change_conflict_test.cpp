// A merge where one branch removed a file and the other replaced it by a directory of the same name.
// The merge never fails half-way: it concludes, or records a conflict on that path; the directory's
// files of whichever side brought them stay in the working tree, the side files (which no commit
// takes) are the only other entries, and resolving the path commits the directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Files = std::map<std::string, std::string>;
using Tree = OfflineWorkingCopy::Tree;

struct KindConflictCase {
  const char* name;
  bool directory_merged_in;  // the directory comes from "main", merged into "x"; else "x" made it
  Files directory_files;     // what replaces the file "Main.c"
};

const std::vector<KindConflictCase> kKindConflictCases = {
    {"the merged branch made the directory", true, {{"Main.c/a.txt", "delta\n"}}},
    {"the merged branch made a nested directory", true, {{"Main.c/p/a.txt", "a\n"}, {"Main.c/b.txt", "b\n"}}},
    {"this branch made the directory", false, {{"Main.c/a.txt", "delta\n"}}},
};

void replace_by_directory(OfflineWorkingCopy& copy, const Files& files) {
  copy.remove("Main.c");
  for (const auto& [path, bytes] : files) copy.write(path, bytes);
}

// The tree without the side files a conflict leaves beside its path.
Tree without_side_files(Tree tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("Main.c~", 0) == 0; });
  return tree;
}

TEST(MergeKindChangeConflict, KeepsTheDirectoryOfTheSideThatMadeIt) {
  for (const KindConflictCase& c : kKindConflictCases) {
    SCOPED_TRACE(c.name);
    OfflineWorkingCopy copy;
    copy.write("Main.c", "kappa\n");
    copy.commit("base");
    ASSERT_EQ(copy.create_branch("x").code, 0);
    ASSERT_EQ(copy.switch_to("main").code, 0);
    if (c.directory_merged_in) {
      replace_by_directory(copy, c.directory_files);
    } else {
      copy.remove("Main.c");
    }
    copy.commit("on main");
    ASSERT_EQ(copy.switch_to("x").code, 0);
    if (c.directory_merged_in) {
      copy.remove("Main.c");
    } else {
      replace_by_directory(copy, c.directory_files);
    }
    copy.commit("on x");
    const CallOutcome merged = copy.merge("main");
    EXPECT_EQ(merged.code, 0) << merged;
    EXPECT_EQ(without_side_files(copy.tree()), OfflineWorkingCopy::tree_holding(c.directory_files));
    // Both sides removed the file, so the merge may conclude at once; a conflict left on the path
    // resolves and commits the directory.
    const CallOutcome resolved = copy.resolve_merge("Main.c");
    if (resolved.text != "No merge is in progress") {
      EXPECT_EQ(resolved.code, 0) << resolved;
      EXPECT_FALSE(copy.commit("resolved").empty());
    }
    EXPECT_EQ(without_side_files(copy.tree()), OfflineWorkingCopy::tree_holding(c.directory_files));
    EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vesk::api::testing
