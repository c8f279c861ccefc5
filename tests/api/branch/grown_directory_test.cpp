// A directory that one line of history removes while the other adds a file into it, brought
// together by a revert of the revision that made the directory and by a merge of a branch that
// removed it: the files of the removing side go, the file the other side added stays in the tree
// and in the committed revision, and a scan finds nothing changed; a revert left pending stages
// only the removal.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

struct DirectoryShape {
  const char* name;
  std::string directory;  // the directory one side removes
};

const std::vector<DirectoryShape> kDirectoryShapes = {{"at the root", "d"}, {"below another directory", "top/d"}};

struct Joining {
  const char* name;
  // Leaves `copy` with the directory removed by one side and `<directory>/added.txt` added by the
  // other, and returns the outcome of the call that brings them together.
  std::function<CallOutcome(OfflineWorkingCopy& copy, const std::string& directory)> run;
};

const std::vector<Joining> kJoinings = {
    {"a revert of the revision that made the directory",
     [](OfflineWorkingCopy& copy, const std::string& directory) {
       copy.write("keep.txt", "kept\n");
       copy.commit("base");
       copy.write(directory + "/made.txt", "made\n");
       const std::string made = copy.commit("make the directory");
       copy.write(directory + "/added.txt", "added\n");
       copy.commit("add to it");
       return copy.revert(made);
     }},
    {"a merge of a branch that removed the directory",
     [](OfflineWorkingCopy& copy, const std::string& directory) {
       copy.write("keep.txt", "kept\n");
       copy.write(directory + "/made.txt", "made\n");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("x").code, 0);
       copy.remove(directory);
       copy.commit("remove the directory");
       EXPECT_EQ(copy.switch_to("main").code, 0);
       copy.write(directory + "/added.txt", "added\n");
       copy.commit("add to it");
       return copy.merge("x");
     }},
};

TEST(GrownDirectory, TheFileAddedToARemovedDirectoryStays) {
  for (const Joining& joining : kJoinings) {
    for (const DirectoryShape& shape : kDirectoryShapes) {
      SCOPED_TRACE(std::string(joining.name) + ", " + shape.name);
      OfflineWorkingCopy copy;
      const CallOutcome outcome = joining.run(copy, shape.directory);
      ASSERT_EQ(outcome.code, 0) << outcome;
      Tree expected = {{"keep.txt", "f:kept\n"}, {shape.directory, "d"}, {shape.directory + "/added.txt", "f:added\n"}};
      if (shape.directory.find('/') != std::string::npos) expected["top"] = "d";
      EXPECT_EQ(copy.tree(), expected);
      EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
    }
  }
}

// Left pending, the revert stages the removal of what the directory's revision made and nothing of
// what the later revision added: that is in the current revision already.
TEST(GrownDirectory, APendingRevertStagesOnlyTheRemovedFile) {
  for (const DirectoryShape& shape : kDirectoryShapes) {
    SCOPED_TRACE(shape.name);
    OfflineWorkingCopy copy;
    copy.write("keep.txt", "kept\n");
    copy.commit("base");
    copy.write(shape.directory + "/made.txt", "made\n");
    const std::string made = copy.commit("make the directory");
    copy.write(shape.directory + "/added.txt", "added\n");
    copy.commit("add to it");
    const CallOutcome outcome = copy.revert(made, "revert", true);
    ASSERT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{shape.directory + "/made.txt"});
  }
}

}  // namespace
}  // namespace vesk::api::testing
