// A merge where one branch removed a file and the other replaced it by a directory of the same
// name: both removed the file, so the merge is clean and the directory stands, whichever side made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

struct KindChangeMerge {
  const char* name;
  bool directory_on_other;  // else this branch made the directory and the other removed the file
};

const std::vector<KindChangeMerge> kKindChangeMerges = {
    {"the other branch replaced the file this branch removed", true},
    {"this branch replaced the file the other branch removed", false},
};

TEST(MergeKindChange, ARemovalMeetsADirectoryInTheFilesPlace) {
  for (const KindChangeMerge& merge : kKindChangeMerges) {
    SCOPED_TRACE(merge.name);
    OfflineWorkingCopy copy;
    copy.write("Main.c", "kappa\n");
    copy.commit("base");
    ASSERT_EQ(copy.branch_off("other").code, 0);
    auto replace_by_directory = [&copy] {
      copy.remove("Main.c");
      copy.write("Main.c/a.txt", "delta\n");
      copy.commit("directory");
    };
    auto remove_file = [&copy] {
      copy.remove("Main.c");
      copy.commit("removal");
    };
    merge.directory_on_other ? replace_by_directory() : remove_file();
    ASSERT_EQ(copy.switch_to("main").code, 0);
    merge.directory_on_other ? remove_file() : replace_by_directory();
    const CallOutcome outcome = copy.merge("other");
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"Main.c", "d"}, {"Main.c/a.txt", "f:delta\n"}}));
  }
}

}  // namespace
}  // namespace vesk::api::testing
