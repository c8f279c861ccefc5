// The marks a status left on the working tree, carried across a sync or a switch that writes it: a
// directory removed by the user where the new revision has a file is written back as that file, so
// the directory's deletion mark goes with it and a status from the marks agrees with a scan; a file
// removed by the user that a merge writes back loses its deletion mark the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

struct Move {
  const char* name;
  std::function<CallOutcome(OfflineWorkingCopy&, const std::string& base)> run;
};

const std::vector<Move> kMoves = {
    {"a sync", [](OfflineWorkingCopy& copy, const std::string& base) { return copy.sync(base); }},
    {"a switch", [](OfflineWorkingCopy& copy, const std::string&) { return copy.switch_to("keep"); }},
};

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(CarriedMarks, ADeletionTheNewRevisionWroteOverGoes) {
  for (const Move& move : kMoves) {
    SCOPED_TRACE(move.name);
    OfflineWorkingCopy copy;
    copy.write("x", "x\n");
    copy.write("o.txt", "o\n");
    const std::string base = copy.commit("base");
    ASSERT_EQ(copy.create_branch("keep").code, 0);
    ASSERT_EQ(copy.switch_to("main").code, 0);
    copy.remove("x");
    copy.write("x/b.txt", "b\n");
    copy.commit("directory");
    copy.remove("x");
    copy.write("o.txt", "o2\n");
    EXPECT_EQ(sorted(copy.changed_paths()), (std::vector<std::string>{"o.txt", "x", "x/b.txt"}));
    const CallOutcome outcome = move.run(copy, base);
    ASSERT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(sorted(copy.marked_paths()), (std::vector<std::string>{"o.txt"}));
    EXPECT_EQ(sorted(copy.changed_paths()), (std::vector<std::string>{"o.txt"}));
  }
}

// A file removed by the user that a merge changes is written back with the merged bytes, so the
// marks the status left before the merge lose its deletion: it is no local change afterwards, and a
// status from the marks must not list it as modified. Both when this side is the merge base and when
// it has a change of its own.
TEST(CarriedMarks, ADeletionTheMergeWroteOverGoes) {
  for (const bool own_change : {false, true}) {
    SCOPED_TRACE(own_change ? "a merge of two changed branches" : "a merge into the base");
    OfflineWorkingCopy copy;
    copy.write("x", "x\n");
    copy.write("o.txt", "o\n");
    copy.commit("base");
    ASSERT_EQ(copy.branch_off("other").code, 0);
    copy.write("x", "x2\n");
    copy.commit("edit");
    ASSERT_EQ(copy.switch_to("main").code, 0);
    if (own_change) {
      copy.write("p.txt", "p\n");
      copy.commit("own");
    }
    copy.remove("x");
    copy.write("o.txt", "o2\n");
    EXPECT_EQ(sorted(copy.changed_paths()), (std::vector<std::string>{"o.txt", "x"}));
    const CallOutcome outcome = copy.merge("other");
    ASSERT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree().at("x"), "f:x2\n");
    EXPECT_EQ(sorted(copy.marked_paths()), (std::vector<std::string>{"o.txt"}));
    EXPECT_EQ(sorted(copy.changed_paths()), (std::vector<std::string>{"o.txt"}));
  }
}

}  // namespace
}  // namespace vesk::api::testing
