// A reset of the working tree, by a sync or a switch with `reset`, over local changes and files that
// no revision holds: the tracked files come back as the target has them, an untracked entry that
// stands where the target puts something is replaced, and every other untracked or ignored file
// stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

// The files the user made that no revision holds, ignored ones among them.
const std::map<std::string, std::string> kUntracked = {
    {"notes.txt", "notes\n"}, {"scratch/x.txt", "x\n"}, {"build.log", "log\n"}, {"keep/tmp.log", "tmp\n"}};

// On "main" at "base", with "x" one revision ahead, the tracked files changed and the untracked
// ones of `kUntracked` written, and "n" and "d/u.txt" where "x" has "n/f.txt" and the file "d".
struct ResetScene {
  ResetScene() {
    copy.write(".veskignore", "*.log\n");
    copy.write("a.txt", "a\n");
    copy.write("b.txt", "b\n");
    copy.write("keep/c.txt", "c\n");
    base = copy.commit("base");
    on_base = copy.tree();
    EXPECT_EQ(copy.branch_off("x").code, 0);
    copy.write("a.txt", "a on x\n");
    copy.write("n/f.txt", "f\n");
    copy.write("d", "d\n");
    x = copy.commit("x");
    on_x = copy.tree();
    EXPECT_EQ(copy.switch_to("main").code, 0);
    copy.write("a.txt", "edited\n");
    copy.remove("b.txt");
    for (const auto& [path, bytes] : kUntracked) copy.write(path, bytes);
  }

  // `tree` with the untracked files beside it.
  static Tree with_untracked(Tree tree) {
    for (const auto& [path, bytes] : kUntracked) tree[path] = "f:" + bytes;
    tree["scratch"] = "d";
    return tree;
  }

  OfflineWorkingCopy copy;
  std::string base;
  std::string x;
  Tree on_base;
  Tree on_x;
};

struct Reset {
  const char* name;
  bool in_the_way;  // untracked entries stand where the target puts something
  std::function<CallOutcome(ResetScene&)> run;
  std::function<Tree(const ResetScene&)> target;
};

const std::vector<Reset> kResets = {
    {"a sync with reset to the current revision", false,
     [](ResetScene& scene) { return scene.copy.sync(scene.base, true); },
     [](const ResetScene& scene) { return scene.on_base; }},
    {"a sync with reset to another revision", true, [](ResetScene& scene) { return scene.copy.sync(scene.x, true); },
     [](const ResetScene& scene) { return scene.on_x; }},
    {"a switch with reset", true, [](ResetScene& scene) { return scene.copy.switch_to("x", {.reset = true}); },
     [](const ResetScene& scene) { return scene.on_x; }},
};

TEST(ResetUntracked, TrackedFilesComeBackAndUntrackedOnesStayUnlessInTheWay) {
  for (const Reset& reset : kResets) {
    SCOPED_TRACE(reset.name);
    ResetScene scene;
    if (reset.in_the_way) {
      scene.copy.write("n", "untracked n\n");
      scene.copy.write("d/u.txt", "untracked below d\n");
    }
    const CallOutcome outcome = reset.run(scene);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(scene.copy.tree(), ResetScene::with_untracked(reset.target(scene)));
  }
}

// The marks a status left on the local changes do not outlive a reset that dropped those changes:
// a status from the marks afterwards reports what a scan finds, the untracked files the reset kept.
TEST(ResetUntracked, MarksOfDroppedChangesGoWithThem) {
  for (const Reset& reset : kResets) {
    SCOPED_TRACE(reset.name);
    ResetScene scene;
    EXPECT_FALSE(scene.copy.changed_paths().empty());
    const CallOutcome outcome = reset.run(scene);
    ASSERT_EQ(outcome.code, 0) << outcome;
    std::vector<std::string> marked = scene.copy.marked_paths();
    std::vector<std::string> scanned = scene.copy.changed_paths();
    std::sort(marked.begin(), marked.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(marked, scanned);
  }
}

// On "b" a revision adds the directory "Docs"; the user then replaces it by a file of their own that
// no revision holds, and resets to "main", which has no "Docs". The file is not the directory the
// history tracks: it stays.
struct KindChangeReset {
  const char* name;
  std::function<CallOutcome(OfflineWorkingCopy&, const std::string& base)> run;
};

const std::vector<KindChangeReset> kKindChangeResets = {
    {"a switch with reset", [](OfflineWorkingCopy& copy, const std::string&) {
       return copy.switch_to("main", {.reset = true});
     }},
    {"a sync with reset", [](OfflineWorkingCopy& copy, const std::string& base) { return copy.sync(base, true); }},
};

TEST(ResetUntracked, UntrackedFileWhereTheRevisionHasADirectoryStays) {
  for (const KindChangeReset& reset : kKindChangeResets) {
    SCOPED_TRACE(reset.name);
    OfflineWorkingCopy copy;
    copy.write("x", "rho\n");
    const std::string base = copy.commit("base");
    ASSERT_EQ(copy.branch_off("b").code, 0);
    copy.write("Docs/a.txt", "gamma\n");
    copy.commit("docs");
    copy.remove("Docs");
    copy.write("Docs", "untracked\n");
    const CallOutcome outcome = reset.run(copy, base);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"x", "f:rho\n"}, {"Docs", "f:untracked\n"}}));
  }
}

// On "b" a revision adds "run.sh" and "Docs/a.txt"; the user removes both, stages the removals and
// writes new bytes at the two paths, then resets to what "main" has, which holds neither. With the
// removals staged, the new files are tracked by nothing and were never committed: they stay.
TEST(ResetUntracked, NewFilesOverStagedRemovalsStay) {
  for (const KindChangeReset& reset : kKindChangeResets) {
    SCOPED_TRACE(reset.name);
    OfflineWorkingCopy copy;
    copy.write("x", "rho\n");
    const std::string base = copy.commit("base");
    ASSERT_EQ(copy.branch_off("b").code, 0);
    copy.write("run.sh", "kappa\n");
    copy.write("Docs/a.txt", "gamma\n");
    copy.commit("docs");
    copy.remove("run.sh");
    copy.remove("Docs");
    copy.stage_everything();
    copy.write("run.sh", "never committed\n");
    copy.write("Docs/a.txt", "new below Docs\n");
    const CallOutcome outcome = reset.run(copy, base);
    EXPECT_EQ(outcome.code, 0) << outcome;
    EXPECT_EQ(copy.tree(), (Tree{{"x", "f:rho\n"},
                                 {"run.sh", "f:never committed\n"},
                                 {"Docs", "d"},
                                 {"Docs/a.txt", "f:new below Docs\n"}}));
  }
}

}  // namespace
}  // namespace vesk::api::testing
