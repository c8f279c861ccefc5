// The executable bit across branch and history steps: a switch and a merge bring it as the other
// revision has it, also for an empty file, a merge takes it from the side that changed it while
// the other side changed the bytes, and a file whose only local change is its bit counts as
// locally changed, so a step that would write other bytes there refuses, or keeps the local change
// where it keeps every other one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

struct CarriedBit {
  const char* name;
  std::function<CallOutcome(OfflineWorkingCopy&)> run;  // from a fresh working copy to the step
  Tree expected;
};

const std::vector<CarriedBit> kCarriedBits = {
    {"a switch to a branch where an empty file is not executable",
     [](OfflineWorkingCopy& copy) {
       copy.write("a", "a\n");
       copy.write("lib/Main.c", "");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("b").code, 0);
       copy.set_executable("lib/Main.c", true);
       copy.commit("executable");
       return copy.switch_to("main");
     },
     {{"a", "f:a\n"}, {"lib", "d"}, {"lib/Main.c", "f:"}}},
    {"a switch to a branch where an empty file is executable",
     [](OfflineWorkingCopy& copy) {
       copy.write("lib/Main.c", "");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("b").code, 0);
       copy.set_executable("lib/Main.c", true);
       copy.commit("executable");
       EXPECT_EQ(copy.switch_to("main").code, 0);
       return copy.switch_to("b");
     },
     {{"lib", "d"}, {"lib/Main.c", "x:"}}},
    {"a merge of a branch that made a file executable",
     [](OfflineWorkingCopy& copy) {
       copy.write("x", "gamma\n");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("b").code, 0);
       copy.set_executable("x", true);
       copy.commit("executable");
       EXPECT_EQ(copy.switch_to("main").code, 0);
       copy.write("y", "beta\n");
       copy.commit("y");
       return copy.merge("b");
     },
     {{"x", "x:gamma\n"}, {"y", "f:beta\n"}}},
};

TEST(ExecutableBitSteps, SwitchAndMergeBringTheBitAsTheRevisionHasIt) {
  for (const CarriedBit& step : kCarriedBits) {
    SCOPED_TRACE(step.name);
    OfflineWorkingCopy copy;
    const CallOutcome outcome = step.run(copy);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), step.expected);
  }
}

// "x" holds five lines at the base, executable or not; one side of a merge changes its bytes, the
// other its bit (and maybe other lines), and the merged file has every change.
const std::string kFiveLines = "one\ntwo\nthree\nfour\nfive\n";
const std::string kFirstLineChanged = "ONE\ntwo\nthree\nfour\nfive\n";
const std::string kLastLineChanged = "one\ntwo\nthree\nfour\nFIVE\n";
const std::string kBothLinesChanged = "ONE\ntwo\nthree\nfour\nFIVE\n";

struct CrossedFileChange {
  const char* name;
  bool executable_at_base;
  std::function<void(OfflineWorkingCopy&)> on_branch;  // committed on "b"
  std::function<void(OfflineWorkingCopy&)> on_main;    // committed on "main" after "b" was made
  std::string merged;                                  // "x" after the merge, as `Tree` gives it
};

std::function<void(OfflineWorkingCopy&)> writes(const std::string& bytes, std::optional<bool> executable = {}) {
  return [bytes, executable](OfflineWorkingCopy& copy) {
    copy.write("x", bytes);
    if (executable) copy.set_executable("x", *executable);
  };
}

std::function<void(OfflineWorkingCopy&)> sets_bit(bool executable) {
  return [executable](OfflineWorkingCopy& copy) { copy.set_executable("x", executable); };
}

const std::vector<CrossedFileChange> kCrossedFileChanges = {
    {"the branch made it executable, main rewrote it", false, sets_bit(true), writes(kLastLineChanged),
     "x:" + kLastLineChanged},
    {"the branch took the bit away, main rewrote it", true, sets_bit(false), writes(kLastLineChanged),
     "f:" + kLastLineChanged},
    {"the branch rewrote it, main made it executable", false, writes(kFirstLineChanged), sets_bit(true),
     "x:" + kFirstLineChanged},
    {"the branch rewrote it and made it executable, main wrote the same bytes", false,
     writes(kFirstLineChanged, true), writes(kFirstLineChanged), "x:" + kFirstLineChanged},
    {"the branch rewrote a line and made it executable, main rewrote another", false,
     writes(kFirstLineChanged, true), writes(kLastLineChanged), "x:" + kBothLinesChanged},
    {"the branch rewrote a line and took the bit away, main rewrote another", true,
     writes(kFirstLineChanged, false), writes(kLastLineChanged), "f:" + kBothLinesChanged},
};

TEST(ExecutableBitSteps, AMergeKeepsOneSidesBytesAndTheOtherSidesBit) {
  for (const CrossedFileChange& crossed : kCrossedFileChanges) {
    SCOPED_TRACE(crossed.name);
    OfflineWorkingCopy copy;
    copy.write("x", kFiveLines);
    copy.set_executable("x", crossed.executable_at_base);
    copy.commit("base");
    ASSERT_EQ(copy.branch_off("b").code, 0);
    crossed.on_branch(copy);
    copy.commit("branch");
    ASSERT_EQ(copy.switch_to("main").code, 0);
    crossed.on_main(copy);
    copy.commit("main");
    const CallOutcome outcome = copy.merge("b");
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"x", crossed.merged}}));
    EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
    // The merge's revision holds the file as it was written.
    ASSERT_EQ(copy.switch_to("b").code, 0);
    ASSERT_EQ(copy.switch_to("main").code, 0);
    EXPECT_EQ(copy.tree(), (Tree{{"x", crossed.merged}}));
  }
}

TEST(ExecutableBitSteps, ARevertOfTheBitKeepsALaterRewrite) {
  OfflineWorkingCopy copy;
  copy.write("x", "gamma\n");
  copy.commit("base");
  copy.set_executable("x", true);
  const std::string executable = copy.commit("executable");
  copy.write("x", "gamma delta\n");
  copy.commit("rewrite");
  const CallOutcome outcome = copy.revert(executable);
  ASSERT_EQ(outcome.code, 0) << outcome;
  EXPECT_EQ(copy.tree(), (Tree{{"x", "f:gamma delta\n"}}));
  EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
}

// "x" holds "kappa" at `base` and on "other", "kappa tau" on "main"; the user then makes it
// executable and changes nothing else.
struct BitOnlyChange {
  const char* name;
  std::function<CallOutcome(OfflineWorkingCopy&, const std::string& base)> run;
  bool refused;  // else the step succeeds and keeps the file as locally changed
};

const std::vector<BitOnlyChange> kBitOnlyChanges = {
    {"a sync to a revision with other bytes there",
     [](OfflineWorkingCopy& copy, const std::string& base) { return copy.sync(base); }, true},
    {"a switch to a branch with other bytes there",
     [](OfflineWorkingCopy& copy, const std::string&) { return copy.switch_to("other"); }, false},
};

TEST(ExecutableBitSteps, ALocalChangeOfTheBitAloneIsNeverOverwritten) {
  for (const BitOnlyChange& step : kBitOnlyChanges) {
    SCOPED_TRACE(step.name);
    OfflineWorkingCopy copy;
    copy.write("x", "kappa\n");
    const std::string base = copy.commit("base");
    ASSERT_EQ(copy.create_branch("other").code, 0);
    copy.write("x", "kappa tau\n");
    copy.commit("tau");
    copy.set_executable("x", true);
    const Tree before = copy.tree();
    const CallOutcome outcome = step.run(copy, base);
    EXPECT_EQ(outcome.code != 0, step.refused) << outcome;
    EXPECT_EQ(copy.tree(), before);
  }
}

}  // namespace
}  // namespace vesk::api::testing
