// A path that is a directory in one revision and a file in another, through every call that moves
// a working tree between revisions: a branch switch, a merge, a sync, a branch reset and a revert,
// each in both directions. The tree afterwards holds exactly the other revision's entries (so no
// temporary file is left either), and a scan finds nothing changed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Files = std::map<std::string, std::string>;
using Tree = OfflineWorkingCopy::Tree;

void replace_tree(OfflineWorkingCopy& copy, const Files& files) {
  for (const auto& [path, entry] : copy.tree()) copy.remove(path);
  for (const auto& [path, bytes] : files) copy.write(path, bytes);
}

Files with(Files files, const std::string& path, const std::string& bytes) {
  files[path] = bytes;
  return files;
}

struct KindChange {
  const char* name;
  Files from;
  Files to;
};

struct Revisions {
  std::string before;  // the head of "main", holding `change.to`
  std::string change;  // its child on "x", holding `change.from`
};

// The working copy on branch "x" at the revision that changed `change.to` into `change.from`.
Revisions after_the_change(OfflineWorkingCopy& copy, const KindChange& change) {
  replace_tree(copy, change.to);
  Revisions made;
  made.before = copy.commit("before the change");
  EXPECT_EQ(copy.branch_off("x").code, 0);
  replace_tree(copy, change.from);
  made.change = copy.commit("the change");
  return made;
}

struct Operation {
  const char* name;
  // Brings `copy` to `change.from`, moves it on and returns the call's outcome; `expected` is
  // given the files the tree should then hold.
  std::function<CallOutcome(OfflineWorkingCopy& copy, const KindChange& change, Files& expected)> run;
};

const std::vector<Operation> kOperations = {
    {"switch",
     [](OfflineWorkingCopy& copy, const KindChange& change, Files& expected) {
       after_the_change(copy, change);
       expected = change.to;
       return copy.switch_to("main");
     }},
    {"sync",
     [](OfflineWorkingCopy& copy, const KindChange& change, Files& expected) {
       const Revisions made = after_the_change(copy, change);
       expected = change.to;
       return copy.sync(made.before);
     }},
    {"branch reset",
     [](OfflineWorkingCopy& copy, const KindChange& change, Files& expected) {
       const Revisions made = after_the_change(copy, change);
       expected = change.to;
       return copy.reset_branch(made.before, "x");
     }},
    {"revert",
     [](OfflineWorkingCopy& copy, const KindChange& change, Files& expected) {
       const Revisions made = after_the_change(copy, change);
       expected = change.to;
       return copy.revert(made.change);
     }},
    // "x" makes the change while "main" adds a file of its own: the merge into "main" brings both.
    // The way back to "main" leaves the tree alone and puts its files back by hand, so that no
    // realization comes before the merge.
    {"merge",
     [](OfflineWorkingCopy& copy, const KindChange& change, Files& expected) {
       replace_tree(copy, change.from);
       copy.commit("before the change");
       EXPECT_EQ(copy.branch_off("x").code, 0);
       replace_tree(copy, change.to);
       copy.commit("the change");
       EXPECT_EQ(copy.switch_to("main", {.bare = true}).code, 0);
       replace_tree(copy, with(change.from, "other.txt", "other\n"));
       copy.commit("on main");
       expected = with(change.to, "other.txt", "other\n");
       return copy.merge("x");
     }},
};

const Files kDirectoryShape = {{"keep.txt", "kept\n"}, {"p/a.txt", "a\n"}, {"p/sub/b.txt", "b\n"}};
const Files kFileShape = {{"keep.txt", "kept\n"}, {"p", "p is a file now\n"}};

const std::vector<KindChange> kKindChanges = {
    {"a directory becomes a file", kDirectoryShape, kFileShape},
    {"a file becomes a directory", kFileShape, kDirectoryShape},
};

TEST(KindChangeRealization, EveryCallWritesTheOtherKindInPlace) {
  for (const Operation& operation : kOperations) {
    for (const KindChange& change : kKindChanges) {
      SCOPED_TRACE(std::string(operation.name) + ": " + change.name);
      OfflineWorkingCopy copy;
      Files expected;
      const CallOutcome outcome = operation.run(copy, change, expected);
      EXPECT_EQ(outcome.code, 0) << outcome;
      EXPECT_EQ(copy.tree(), OfflineWorkingCopy::tree_holding(expected));
      EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vesk::api::testing
