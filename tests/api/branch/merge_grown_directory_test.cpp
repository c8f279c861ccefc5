// A merge where one branch removed a directory while the other added files to it: the merge keeps
// the added files (committed work of one side) and removes only what the removal took away, so the
// merged tree holds exactly those files and the merge commits cleanly. A file this branch removed
// from such a directory that stands there again, untracked, is no local change in the removal's way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Files = std::map<std::string, std::string>;
// What one branch does after the common base: directories it removes, then files it writes.
struct BranchWork {
  std::vector<std::string> removed;
  Files written;
};

void apply_work(OfflineWorkingCopy& copy, const BranchWork& work) {
  for (const std::string& path : work.removed) copy.remove(path);
  for (const auto& [path, bytes] : work.written) copy.write(path, bytes);
}

struct GrownDirectoryCase {
  const char* name;
  Files base;
  BranchWork merged_in;  // on "main", merged into "x"
  BranchWork current;    // on "x"
  Files expected;
};

const Files kDocs = {{"Docs/notes.md", "notes\n"}};
const Files kNested = {{"keep.txt", "kept\n"}, {"p/a.txt", "a\n"}, {"p/sub/b.txt", "b\n"}};

const std::vector<GrownDirectoryCase> kGrownDirectoryCases = {
    {"the merged branch removed the directory this branch grew", kDocs, {{"Docs"}, {}},
     {{}, {{"Docs/Main.c", "main\n"}}}, {{"Docs/Main.c", "main\n"}}},
    {"this branch removed the directory the merged branch grew", kDocs, {{}, {{"Docs/Main.c", "main\n"}}},
     {{"Docs"}, {}}, {{"Docs/Main.c", "main\n"}}},
    {"a file added two levels down", kNested, {{"p"}, {}}, {{}, {{"p/sub/c.txt", "c\n"}}},
     {{"keep.txt", "kept\n"}, {"p/sub/c.txt", "c\n"}}},
    {"a removed subdirectory grown beside a kept file", kNested, {{"p/sub"}, {}},
     {{}, {{"p/sub/c.txt", "c\n"}}}, {{"keep.txt", "kept\n"}, {"p/a.txt", "a\n"}, {"p/sub/c.txt", "c\n"}}},
};

TEST(MergeGrownDirectory, KeepsTheFilesOneSideAddedToADirectoryTheOtherRemoved) {
  for (const GrownDirectoryCase& c : kGrownDirectoryCases) {
    SCOPED_TRACE(c.name);
    OfflineWorkingCopy copy;
    for (const auto& [path, bytes] : c.base) copy.write(path, bytes);
    copy.commit("base");
    ASSERT_EQ(copy.create_branch("x").code, 0);
    ASSERT_EQ(copy.switch_to("main").code, 0);
    apply_work(copy, c.merged_in);
    copy.commit("on main");
    ASSERT_EQ(copy.switch_to("x").code, 0);
    apply_work(copy, c.current);
    copy.commit("on x");
    const CallOutcome merged = copy.merge("main");
    EXPECT_EQ(merged.code, 0) << merged;
    EXPECT_EQ(copy.tree(), OfflineWorkingCopy::tree_holding(c.expected));
    EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
  }
}

// A merge or a revert that removes a directory where this branch removed a file the directory held
// since, and a file of that name stands there again, untracked: the file is no local change of
// anything this branch holds, so the merge or revert goes ahead and leaves the untracked file.
TEST(MergeGrownDirectory, AnUntrackedFileWhereThisBranchRemovedOneStandsInNobodysWay) {
  for (const bool revert : {false, true}) {
    SCOPED_TRACE(revert ? "a revert of the directory's addition" : "a merge of its removal");
    OfflineWorkingCopy copy;
    copy.write("o.txt", "o\n");
    copy.commit("base");
    copy.write("Docs/notes.md", "notes\n");
    const std::string added = copy.commit("directory");
    if (!revert) {
      ASSERT_EQ(copy.create_branch("x").code, 0);
      ASSERT_EQ(copy.switch_to("main").code, 0);
      copy.remove("Docs");
      copy.commit("removal");
      ASSERT_EQ(copy.switch_to("x").code, 0);
    }
    copy.remove("Docs/notes.md");
    copy.commit("file removed");
    copy.write("Docs/notes.md", "new notes\n");
    const CallOutcome outcome = revert ? copy.revert(added) : copy.merge("main");
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), OfflineWorkingCopy::tree_holding({{"o.txt", "o\n"}, {"Docs/notes.md", "new notes\n"}}));
  }
}

}  // namespace
}  // namespace vesk::api::testing
