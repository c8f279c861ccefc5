// A merge where the two branches put a file and a directory at one path: one branch changed a file
// (its bytes or its executable bit) or added it, the other replaced that file by a directory of its
// name or added the directory. Where the directory comes in, the conflict keeps this branch's file
// at the path with the directory's files out of the working tree, holds the commit back, and
// resolving the path commits the file, or as theirs the directory. Where a file comes in over this
// branch's directory, the merge is refused and writes and stages nothing; so is a revert or a merge
// that would put a file back in place of a directory this branch has added files to since, or
// changed a file in. Where this branch replaced a directory by a file and the other side added or
// changed files below the directory, the file keeps its path in conflict in the same way; where the
// other side only removed a file below it, the merge keeps the file without a conflict.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

using Tree = OfflineWorkingCopy::Tree;

constexpr int32_t kConflictCode = 23;
constexpr int32_t kInternalCode = -1;

struct FileSide {
  const char* name;
  bool in_base;                                      // the base holds "x" as the file "one\n"
  std::function<void(OfflineWorkingCopy&)> change;  // what the file's branch does to "x"
  const char* entry;                                 // what "x" then holds, as `tree()` shows it
};

const std::vector<FileSide> kFileSides = {
    {"an edit", true, [](OfflineWorkingCopy& copy) { copy.write("x", "one\ntwo\n"); }, "f:one\ntwo\n"},
    {"a change of the executable bit", true, [](OfflineWorkingCopy& copy) { copy.set_executable("x", true); },
     "x:one\n"},
    {"an addition", false, [](OfflineWorkingCopy& copy) { copy.write("x", "one\n"); }, "f:one\n"},
};

// The base, committed on "main", and the branch "b1" made from it, which becomes current.
void start_from_base(OfflineWorkingCopy& copy, const FileSide& side) {
  copy.write("a", "a\n");
  if (side.in_base) copy.write("x", "one\n");
  copy.commit("base");
  ASSERT_EQ(copy.branch_off("b1").code, 0);
}

void change_file(OfflineWorkingCopy& copy, const FileSide& side) {
  side.change(copy);
  copy.commit("file");
}

void put_directory(OfflineWorkingCopy& copy) {
  copy.remove("x");
  copy.write("x/b.txt", "beta\n");
  copy.commit("directory");
}

// The tree without the side files a conflict leaves beside its path.
Tree tree_without_side_files(Tree tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("x~", 0) == 0; });
  return tree;
}

TEST(MergeFileMeetsDirectory, AnIncomingDirectoryLeavesThisBranchsFileInConflict) {
  for (const FileSide& side : kFileSides) {
    for (const bool as_theirs : {false, true}) {
      SCOPED_TRACE(std::string(side.name) + (as_theirs ? ", resolved as theirs" : ", resolved"));
      OfflineWorkingCopy copy;
      start_from_base(copy, side);
      put_directory(copy);
      ASSERT_EQ(copy.switch_to("main").code, 0);
      change_file(copy, side);
      const Tree with_file{{"a", "f:a\n"}, {"x", side.entry}};
      const CallOutcome merged = copy.merge("b1");
      ASSERT_EQ(merged.code, 0) << merged;
      EXPECT_EQ(tree_without_side_files(copy.tree()), with_file);
      EXPECT_EQ(copy.commit_staged("before the resolution").code, kConflictCode);
      const CallOutcome resolved = as_theirs ? copy.resolve_merge_theirs("x") : copy.resolve_merge("x");
      ASSERT_EQ(resolved.code, 0) << resolved;
      const CallOutcome committed = copy.commit_staged("resolved");
      ASSERT_EQ(committed.code, 0) << committed;
      const Tree with_directory{{"a", "f:a\n"}, {"x", "d"}, {"x/b.txt", "f:beta\n"}};
      EXPECT_EQ(tree_without_side_files(copy.tree()), as_theirs ? with_directory : with_file);
      EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
    }
  }
}

TEST(MergeFileMeetsDirectory, AnIncomingFileOverThisBranchsDirectoryIsRefusedBeforeItWrites) {
  for (const FileSide& side : kFileSides) {
    SCOPED_TRACE(side.name);
    OfflineWorkingCopy copy;
    start_from_base(copy, side);
    change_file(copy, side);
    ASSERT_EQ(copy.switch_to("main").code, 0);
    put_directory(copy);
    const Tree before = copy.tree();
    const CallOutcome merged = copy.merge("b1");
    EXPECT_EQ(merged.code, kInternalCode) << merged;
    EXPECT_EQ(merged.text, "Conflict between an incoming file and the directory at its path cannot be applied: x");
    EXPECT_EQ(copy.tree(), before);
    EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
  }
}

using Files = std::map<std::string, std::string>;

// What this branch did to the directory "x" (holding "x/b.txt") since the base of the call, and the
// tree it leaves.
struct DirectoryChangeHere {
  const char* name;
  Files written;
  Tree tree;
};

const std::vector<DirectoryChangeHere> kDirectoryChangesHere = {
    {"grew the directory",
     {{"x/d/run.sh", "run\n"}},
     {{"a", "f:a\n"}, {"x", "d"}, {"x/b.txt", "f:beta\n"}, {"x/d", "d"}, {"x/d/run.sh", "f:run\n"}}},
    {"changed a file in the directory",
     {{"x/b.txt", "beta\ntwo\n"}},
     {{"a", "f:a\n"}, {"x", "d"}, {"x/b.txt", "f:beta\ntwo\n"}}},
};

struct FileOverChangedDirectory {
  const char* name;
  // Leaves `copy` on "main" with the directory "x" changed by `here` since the base of the call, and
  // returns the outcome of the call that would put the file `bytes` at "x".
  std::function<CallOutcome(OfflineWorkingCopy& copy, const std::string& bytes, const DirectoryChangeHere& here)> run;
};

void commit_change_here(OfflineWorkingCopy& copy, const DirectoryChangeHere& here) {
  for (const auto& [path, bytes] : here.written) copy.write(path, bytes);
  copy.commit("later");
}

const std::vector<FileOverChangedDirectory> kFilesOverChangedDirectories = {
    {"a revert of the file's replacement by the directory",
     [](OfflineWorkingCopy& copy, const std::string& bytes, const DirectoryChangeHere& here) {
       copy.write("a", "a\n");
       copy.write("x", bytes);
       copy.commit("base");
       copy.remove("x");
       copy.write("x/b.txt", "beta\n");
       const std::string replaced = copy.commit("directory");
       commit_change_here(copy, here);
       return copy.revert(replaced);
     }},
    {"a merge of a branch that replaced the directory by the file",
     [](OfflineWorkingCopy& copy, const std::string& bytes, const DirectoryChangeHere& here) {
       copy.write("a", "a\n");
       copy.write("x/b.txt", "beta\n");
       copy.commit("base");
       EXPECT_EQ(copy.branch_off("b1").code, 0);
       copy.remove("x");
       copy.write("x", bytes);
       copy.commit("file");
       EXPECT_EQ(copy.switch_to("main").code, 0);
       commit_change_here(copy, here);
       return copy.merge("b1");
     }},
};

TEST(MergeFileMeetsDirectory, AFileOverADirectoryThisBranchChangedIsRefusedBeforeItWrites) {
  for (const FileOverChangedDirectory& meeting : kFilesOverChangedDirectories) {
    for (const DirectoryChangeHere& here : kDirectoryChangesHere) {
      for (const std::string bytes : {"one\n", ""}) {
        SCOPED_TRACE(std::string(meeting.name) + ", this branch " + here.name +
                     (bytes.empty() ? ", an empty file" : ", a file with bytes"));
        OfflineWorkingCopy copy;
        const CallOutcome outcome = meeting.run(copy, bytes, here);
        EXPECT_EQ(outcome.code, kInternalCode) << outcome;
        EXPECT_EQ(outcome.text, "Conflict between an incoming file and the directory at its path cannot be applied: x");
        EXPECT_EQ(copy.tree(), here.tree);
        EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
      }
    }
  }
}


struct EntriesBelowFileMeeting {
  const char* name;
  // Leaves `copy` on "main" with the file "x" where the base of the call held the directory "x"
  // with "x/b.txt", and returns the outcome of the call that brings the files `added` below "x"
  // (new files, or other bytes of "x/b.txt").
  std::function<CallOutcome(OfflineWorkingCopy& copy, const Files& added)> run;
  // Resolves the conflict at "x" that the call left, as theirs or not.
  std::function<CallOutcome(OfflineWorkingCopy& copy, bool as_theirs)> resolve;
  Files added;
};

void replace_directory_by_file(OfflineWorkingCopy& copy) {
  copy.remove("x");
  copy.write("x", "one\n");
  copy.commit("file");
}

CallOutcome merge_entries_below_file(OfflineWorkingCopy& copy, const Files& added) {
  copy.write("a", "a\n");
  copy.write("x/b.txt", "beta\n");
  copy.commit("base");
  EXPECT_EQ(copy.branch_off("b1").code, 0);
  for (const auto& [path, bytes] : added) copy.write(path, bytes);
  copy.commit("entries");
  EXPECT_EQ(copy.switch_to("main").code, 0);
  replace_directory_by_file(copy);
  return copy.merge("b1");
}

CallOutcome resolve_merge_at_x(OfflineWorkingCopy& copy, bool as_theirs) {
  return as_theirs ? copy.resolve_merge_theirs("x") : copy.resolve_merge("x");
}

CallOutcome resolve_revert_at_x(OfflineWorkingCopy& copy, bool as_theirs) {
  if (!as_theirs) return copy.resolve_one<VeskRevisionRevertResolveArgs>(vesk_revision_revert_resolve, "x");
  return copy.resolve_one<VeskRevisionRevertResolveTheirsArgs>(vesk_revision_revert_resolve_theirs, "x");
}

const std::vector<EntriesBelowFileMeeting> kEntriesBelowFileMeetings = {
    {"a merge of a branch that added a file below the directory", merge_entries_below_file, resolve_merge_at_x,
     {{"x/d/run.sh", "run\n"}}},
    {"a merge of a branch that added files in two directories below it", merge_entries_below_file,
     resolve_merge_at_x, {{"x/d/run.sh", "run\n"}, {"x/e/f.txt", "eff\n"}}},
    {"a revert of the removal of a directory below it",
     [](OfflineWorkingCopy& copy, const Files& added) {
       copy.write("a", "a\n");
       copy.write("x/b.txt", "beta\n");
       for (const auto& [path, bytes] : added) copy.write(path, bytes);
       copy.commit("base");
       copy.remove("x/d");
       const std::string removed = copy.commit("removal");
       replace_directory_by_file(copy);
       return copy.revert(removed);
     },
     resolve_revert_at_x, {{"x/d/run.sh", "run\n"}}},
    {"a merge of a branch that edited the file below the directory", merge_entries_below_file, resolve_merge_at_x,
     {{"x/b.txt", "beta\ntwo\n"}}},
    {"a merge of a branch that edited the file below the directory and added one", merge_entries_below_file,
     resolve_merge_at_x, {{"x/b.txt", "beta\ntwo\n"}, {"x/d/run.sh", "run\n"}}},
    {"a revert of an edit of the file below it",
     [](OfflineWorkingCopy& copy, const Files& added) {
       // The edit's base holds the bytes the revert brings back.
       copy.write("a", "a\n");
       for (const auto& [path, bytes] : added) copy.write(path, bytes);
       copy.commit("base");
       copy.write("x/b.txt", "beta\ntwo\n");
       const std::string edited = copy.commit("edit");
       replace_directory_by_file(copy);
       return copy.revert(edited);
     },
     resolve_revert_at_x, {{"x/b.txt", "beta\n"}}},
};

TEST(MergeFileMeetsDirectory, FilesAddedBelowADirectoryThisBranchReplacedByAFileLeaveTheFileInConflict) {
  for (const EntriesBelowFileMeeting& meeting : kEntriesBelowFileMeetings) {
    for (const bool as_theirs : {false, true}) {
      SCOPED_TRACE(std::string(meeting.name) + (as_theirs ? ", resolved as theirs" : ", resolved"));
      OfflineWorkingCopy copy;
      const CallOutcome outcome = meeting.run(copy, meeting.added);
      ASSERT_EQ(outcome.code, 0) << outcome;
      const Tree with_file{{"a", "f:a\n"}, {"x", "f:one\n"}};
      EXPECT_EQ(copy.tree(), with_file);
      EXPECT_EQ(copy.commit_staged("before the resolution").code, kConflictCode);
      const CallOutcome resolved = meeting.resolve(copy, as_theirs);
      ASSERT_EQ(resolved.code, 0) << resolved;
      const CallOutcome committed = copy.commit_staged("resolved");
      ASSERT_EQ(committed.code, 0) << committed;
      // As theirs, the directory comes back whole: the file it held in the base with the added ones.
      Files with_directory = meeting.added;
      with_directory.emplace("a", "a\n");
      with_directory.emplace("x/b.txt", "beta\n");
      EXPECT_EQ(copy.tree(), as_theirs ? OfflineWorkingCopy::tree_holding(with_directory) : with_file);
      EXPECT_EQ(copy.changed_paths(true), std::vector<std::string>{});
    }
  }
}

TEST(MergeFileMeetsDirectory, ARemovalBelowADirectoryThisBranchReplacedByAFileKeepsTheFile) {
  OfflineWorkingCopy copy;
  copy.write("a", "a\n");
  copy.write("x/b.txt", "beta\n");
  copy.write("x/c.txt", "cee\n");
  copy.commit("base");
  ASSERT_EQ(copy.branch_off("b1").code, 0);
  copy.remove("x/b.txt");
  copy.commit("removal");
  ASSERT_EQ(copy.switch_to("main").code, 0);
  replace_directory_by_file(copy);
  const CallOutcome merged = copy.merge("b1");
  ASSERT_EQ(merged.code, 0) << merged;
  const Tree with_file{{"a", "f:a\n"}, {"x", "f:one\n"}};
  EXPECT_EQ(copy.tree(), with_file);
  EXPECT_EQ(copy.changed_paths(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::api::testing
