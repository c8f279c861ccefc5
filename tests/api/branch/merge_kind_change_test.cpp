// A merge where one branch removed an entry and the other replaced it by one of the other kind: a
// file removed on one side and replaced by a directory of its name on the other, or a directory
// removed on one side and replaced (itself or a directory inside it) by a file on the other. Both
// removed what stood there, so the merge is clean and the new entry stands, whichever side made it.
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

struct RemovedDirectoryMerge {
  const char* name;
  const char* removed;      // the directory one branch removed with what it held
  bool file_on_other;       // else this branch made the file and the other removed the directory
};

const std::vector<RemovedDirectoryMerge> kRemovedDirectoryMerges = {
    {"this branch replaced the directory the other branch removed", "src/lib", false},
    {"this branch replaced a directory inside the one the other branch removed", "src", false},
    {"the other branch replaced the directory this branch removed", "src/lib", true},
    {"the other branch replaced a directory inside the one this branch removed", "src", true},
};

// A merge where one branch removed a directory and the other replaced it (or a directory inside it)
// by a file of the same name: both removed what the directory held, so the merge is clean and the
// file stands, whichever side made it.
TEST(MergeKindChange, ARemovedDirectoryMeetsAFileInItsPlace) {
  for (const RemovedDirectoryMerge& merge : kRemovedDirectoryMerges) {
    SCOPED_TRACE(merge.name);
    OfflineWorkingCopy copy;
    copy.write("src/lib/x", "gamma\n");
    copy.write("o.txt", "o\n");
    copy.commit("base");
    ASSERT_EQ(copy.branch_off("other").code, 0);
    auto replace_by_file = [&copy] {
      copy.remove("src/lib");
      copy.write("src/lib", "tau\n");
      copy.commit("file");
    };
    auto remove_directory = [&copy, &merge] {
      copy.remove(merge.removed);
      copy.commit("removal");
    };
    merge.file_on_other ? replace_by_file() : remove_directory();
    ASSERT_EQ(copy.switch_to("main").code, 0);
    merge.file_on_other ? remove_directory() : replace_by_file();
    const CallOutcome outcome = copy.merge("other");
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"o.txt", "f:o\n"}, {"src", "d"}, {"src/lib", "f:tau\n"}}));
    EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vesk::api::testing
