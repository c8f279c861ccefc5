// A branch switch over a locally edited file whose bytes and bit the two revisions share, though one
// of them holds it under another file id (deleted and committed, then put back and committed): the
// switch changes nothing at that path, so the edit is kept as a local change, in either direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

struct Direction {
  const char* name;
  const char* from;  // the branch the edit is made on
  const char* to;
};

TEST(SwitchKeepsPutBackEdit, AnEditOfAFileBothRevisionsHoldAlikeIsCarriedOver) {
  const std::vector<Direction> directions = {
      {"from the branch that put the file back", "x", "main"},
      {"to the branch that put the file back", "main", "x"},
  };
  for (const Direction& direction : directions) {
    SCOPED_TRACE(direction.name);
    OfflineWorkingCopy copy;
    copy.write("lib/Main.c", "one\n");
    copy.write("b.txt", "b\n");
    copy.commit("base");
    ASSERT_EQ(copy.create_branch("x").code, 0);
    copy.remove("lib/Main.c");
    copy.commit("remove");
    copy.write("lib/Main.c", "one\n");
    copy.commit("put back");
    if (std::string(direction.from) == "main") {
      ASSERT_EQ(copy.switch_to("main").code, 0);
    }

    copy.write("lib/Main.c", "one\ntwo\n");
    const CallOutcome outcome = copy.switch_to(direction.to);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), OfflineWorkingCopy::tree_holding({{"lib/Main.c", "one\ntwo\n"}, {"b.txt", "b\n"}}));
    EXPECT_EQ(copy.changed_paths().size(), 1u);
  }
}

}  // namespace
}  // namespace vesk::api::testing
