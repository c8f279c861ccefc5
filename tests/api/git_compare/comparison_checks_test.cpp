// Checks of the comparison itself: both forms of a status come to the same rows where they mean the
// same and to different rows where they do not, step lines read back as the steps they print, a run
// notices trees that differ, a shrunk run keeps to the steps its selection makes, and the step lines
// a run prints replay it with what it ran with.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/git_compare/comparison_run.h"
#include "api/git_compare/run_driver.h"
#include "api/git_compare/status_rows.h"
#include "api/git_compare/step.h"
#include "api/git_compare/step_generator.h"

namespace vesk::git_compare {
namespace {

namespace fs = std::filesystem;

// In the cases below, action 0 is a change of content or type, 1 an addition, 2 a deletion and 3 a
// move; kind 0 marks a directory.
StatusChange change(std::string path, uint32_t action, bool staged, uint32_t kind = 1) {
  StatusChange out;
  out.path = std::move(path);
  out.action = action;
  out.staged = staged;
  out.kind = kind;
  return out;
}

// The flag is chosen by a pointer to member, and the change is taken and returned by value, so
// calls can be nested to set several flags, as the conflict case does.
StatusChange with(StatusChange base, bool StatusChange::*flag, std::string from = "") {
  base.*flag = true;
  if (!from.empty()) base.from_path = from;
  return base;
}

std::vector<std::string> unused_files_below(TreeSide, const std::string&) { return {}; }
// Separates the last two cases of the table: "d" is still on disk and "e" is not.
bool only_d_on_disk(const std::string& directory) { return directory == "d"; }

TEST(GitCompareRows, BothFormsOfAStatusMeetWhereTheyMeanTheSame) {
  struct Case {
    const char* name;
    std::vector<GitStatusLine> git;
    std::vector<StatusChange> ours;
    bool same;
  };
  // We report a move as one change with its source path, where git prints a deletion of "a" and an
  // addition of "b". The rows must take ours apart into the same two.
  StatusChange moved = change("b", 3, true);
  moved.from_path = "a";
  // The cases that must differ guard against normalising too much. For example, git's MM means
  // staged and changed again, while our staged change without the dirty flag means staged only, so
  // one row is left over. Likewise a staged deletion and a staged addition of "d" must not fold
  // into the single addition git shows.
  const std::vector<Case> cases = {
      {"untracked file", {{'?', '?', "a"}}, {change("a", 1, false)}, true},
      {"staged addition changed again", {{'A', 'M', "a"}}, {with(change("a", 1, true), &StatusChange::dirty)}, true},
      {"staged deletion and the file made again", {{'D', ' ', "a"}, {'?', '?', "a"}},
       {change("a", 2, true), change("a", 1, false)}, true},
      {"staged move", {{'D', ' ', "a"}, {'A', ' ', "b"}}, {moved}, true},
      {"a new directory's own entry", {{'?', '?', "d/x"}}, {change("d", 1, false, 0), change("d/x", 1, false)}, true},
      {"unresolved conflict", {{'U', 'U', "f"}},
       {with(with(change("f", 0, true), &StatusChange::conflict), &StatusChange::unresolved)}, true},
      {"type change", {{' ', 'T', "f"}}, {change("f", 0, false)}, true},
      {"modification ours lacks", {{' ', 'M', "a"}}, {}, false},
      {"staged where git has it unstaged", {{' ', 'M', "a"}}, {change("a", 0, true)}, false},
      {"deleted where git has it modified", {{' ', 'M', "a"}}, {change("a", 2, false)}, false},
      {"staged clean where git sees it changed again", {{'M', 'M', "a"}}, {change("a", 0, true)}, false},
      {"a second staged row of one path", {{'A', ' ', "d"}}, {change("d", 2, true), change("d", 1, true)}, false},
      {"an empty directory gone from disk", {}, {change("e", 2, false, 0)}, true},
      {"a directory on disk reported deleted", {}, {change("d", 2, false, 0)}, false},
  };
  for (const auto& c : cases) {
    const auto ours = rows_of_vesk(c.ours, true, &unused_files_below, &only_d_on_disk);
    const auto theirs = rows_of_git(c.git, true);
    // An empty description means the two sets of rows are equal; otherwise its text goes into the
    // failure message.
    EXPECT_EQ(describe_row_differences(ours, theirs).empty(), c.same) << c.name << "\n"
                                                                      << describe_row_differences(ours, theirs);
  }
}

TEST(GitCompareSteps, StepLinesReadBackAsTheirSteps) {
  Step odd;
  odd.kind = StepKind::StagePaths;
  // These paths hold characters that a step line could take for its own syntax: blank, equals
  // sign, comma and percent sign. The last one is a two-byte UTF-8 letter. Left unescaped, they
  // could split the line in the wrong place.
  odd.paths = {"a b/c=d", "x,y%z", "\xc3\xa9"};
  odd.flag = true;
  Step content;
  content.kind = StepKind::NewFile;
  content.path = "d/run.sh";
  // The length is given because a plain C string would end at the zero byte after "tab", at 13
  // bytes. 19 covers the literal's 18 characters and its terminator, so the content has a zero
  // byte in the middle and another at the end.
  content.content = std::string("line one\n\ttab\0nul\n", 19);
  content.flag = true;
  Step numbered;
  numbered.kind = StepKind::Truncate;
  numbered.path = "a";
  numbered.number = 17;
  for (const Step& step : {odd, content, numbered}) {
    auto parsed = parse_step_line(step_line(step));
    // Stops the test before the result is dereferenced in the comparison.
    ASSERT_TRUE(parsed) << step_line(step);
    EXPECT_EQ(*parsed, step) << step_line(step);
  }
  EXPECT_FALSE(parse_step_line("no-such-kind p=a"));
  // The percent sign opens an escape that ends after one digit. The line must be refused, not read
  // as a path that contains "%4".
  EXPECT_FALSE(parse_step_line("edit p=%4"));
}

Step step_of(StepKind kind, std::string path = "", std::string content = "") {
  Step step;
  step.kind = kind;
  step.path = std::move(path);
  step.content = std::move(content);
  // Only a status gets the flag, where it stands for a status with a scan. A test that wants one
  // without a scan has to clear it afterwards.
  step.flag = kind == StepKind::Status;
  return step;
}

// A run whose trees are made to differ behind its back reports the difference where it shows.
TEST(GitCompareRun, NoticesTreesThatDiffer) {
  struct Case {
    const char* name;
    std::string ours_only;  // a file written into our tree alone
    std::vector<Step> then;
    std::string category;
  };
  // In the last case our a.txt differs before everything is staged, but no status step follows, so
  // the commit is the first step that can show it. The new b.txt goes into both trees, so git's
  // side has something to commit too.
  const std::vector<Case> cases = {
      {"an untracked file", "extra.txt", {step_of(StepKind::Status)}, "status"},
      {"a changed tracked file", "a.txt", {step_of(StepKind::Status)}, "status"},
      {"a committed file", "a.txt",
       {step_of(StepKind::NewFile, "b.txt", "beta\n"), step_of(StepKind::StageAll), step_of(StepKind::Commit)},
       "commit tree"},
  };
  // Leaves both trees equal, with a.txt committed. Each of these steps is asserted to agree, so a
  // later mismatch must come from the file written behind the run's back.
  const std::vector<Step> setup = {step_of(StepKind::NewFile, "a.txt", "alpha\n"), step_of(StepKind::StageAll),
                                   step_of(StepKind::Commit), step_of(StepKind::Status)};
  for (const auto& c : cases) {
    std::string pattern = (fs::temp_directory_path() / "vesk-git-compare-check-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the name of the created directory only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    {
      // The run lives in a block of its own, so that it is destroyed before its scratch directory
      // is removed.
      ComparisonRun run(scratch, KindSelection::defaults());
      for (const Step& step : setup) ASSERT_EQ(run.apply(step).mismatch, "") << c.name << ": " << describe_step(step);
      // Writes straight into our tree instead of going through apply, which would make the same
      // change on git's side.
      write_file(run.vesk_root() / c.ours_only, "only here\n", false);
      StepOutcome last;
      for (const Step& step : c.then) {
        last = run.apply(step);
        // Stops at the first mismatch, because the next step would overwrite last and with it the
        // category to be checked.
        if (!last.mismatch.empty()) break;
      }
      EXPECT_EQ(last.category, c.category) << c.name << ": " << last.mismatch;
      EXPECT_NE(last.mismatch.find(c.ours_only), std::string::npos) << c.name << ": " << last.mismatch;
    }
    std::error_code ignored;
    // With an error code the removal does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(scratch, ignored);
  }
}

// The steps a shrunk run may keep are those the generator of its selection could make there.
TEST(GitCompareRun, ShrunkStepsKeepToTheSelection) {
  struct Case {
    const char* name;
    const char* selection;
    Step step;
    bool allowed;
  };
  Step status_without_scan = step_of(StepKind::Status);
  status_without_scan.flag = false;
  Step case_rename = step_of(StepKind::CaseRename, "a.txt");
  case_rename.other = "A.txt";
  // The paths stand for the states built below: a.txt is committed, b.txt staged but never
  // committed, u.txt untracked and e.txt empty and untracked. Most steps appear twice, without and
  // with the variant that permits them, so the selection alone changes the answer.
  const std::vector<Case> cases = {
      {"an edit of a committed file", "default", step_of(StepKind::Edit, "a.txt", "x\n"), true},
      {"an edit of a staged file", "default", step_of(StepKind::Edit, "b.txt", "x\n"), false},
      {"the same with change-staged", "default,+change-staged", step_of(StepKind::Edit, "b.txt", "x\n"), true},
      {"a removal of an untracked file", "default", step_of(StepKind::Remove, "u.txt"), false},
      {"the same with remove-untracked", "default,+remove-untracked", step_of(StepKind::Remove, "u.txt"), true},
      {"the executable bit of an empty file", "default,-chmod-empty", step_of(StepKind::Chmod, "e.txt"), false},
      {"the same with chmod-empty", "default,+chmod-empty", step_of(StepKind::Chmod, "e.txt"), true},
      {"a status without a scan", "default,-status-no-scan", status_without_scan, false},
      {"a kind left out", "default,-case-rename", case_rename, false},
  };
  std::string pattern = (fs::temp_directory_path() / "vesk-git-compare-check-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path scratch = pattern;
  {
    ComparisonRun run(scratch, KindSelection::defaults());
    Step staged = step_of(StepKind::StagePaths);
    // Names b.txt alone. Staging everything here would be harmless only because u.txt and e.txt do
    // not exist yet; they are made after this step to stay untracked.
    staged.paths = {"b.txt"};
    // The order builds the states: the commit must come before b.txt is made, or b.txt would be
    // committed as well and the edit of it would be allowed by default.
    for (const Step& step : {step_of(StepKind::NewFile, "a.txt", "alpha\n"), step_of(StepKind::StageAll),
                             step_of(StepKind::Commit), step_of(StepKind::NewFile, "b.txt", "beta\n"), staged,
                             step_of(StepKind::NewFile, "u.txt", "gamma\n"), step_of(StepKind::EmptyFile, "e.txt")}) {
      ASSERT_EQ(run.apply(step).mismatch, "") << describe_step(step);
    }
    for (const auto& c : cases) {
      std::string error;
      const auto selection = KindSelection::parse(c.selection, error);
      ASSERT_TRUE(selection) << error;
      // The cases share one run and are only asked about, not applied, so each of them is judged
      // against the same trees.
      EXPECT_EQ(StepGenerator(0, *selection).allows(c.step, run), c.allowed) << c.name;
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// The step lines a run prints, saved to a file as they stand, read back as its steps and as the kinds
// and variants it ran with: a replay of them then allows every step the run made, the removal of an
// untracked file here among them.
TEST(GitCompareRun, PrintedStepLinesReplayWithWhatTheRunNeeded) {
  std::string error;
  // The extra variant is needed for the removal of u.txt below, which the default selection does
  // not allow. Without it, the printed lines would have nothing beyond the defaults to carry.
  const auto selection = KindSelection::parse("default,+remove-untracked", error);
  ASSERT_TRUE(selection) << error;
  const std::vector<Step> steps = {step_of(StepKind::NewFile, "a.txt", "alpha\n"), step_of(StepKind::StageAll),
                                   step_of(StepKind::Commit), step_of(StepKind::NewFile, "u.txt", "gamma\n"),
                                   step_of(StepKind::Remove, "u.txt"), step_of(StepKind::Status)};
  std::string pattern = (fs::temp_directory_path() / "vesk-git-compare-check-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path scratch = pattern;
  // The run works in a directory of its own below scratch, so the step file written next to it
  // later does not end up inside the compared trees.
  const RunReport report = replay(steps, *selection, scratch / "runs");
  ASSERT_TRUE(report.agreed) << report.text();
  const std::string text = report.text();
  const fs::path file = scratch / "printed.steps";
  {
    // The stream has its own block so that it is flushed and closed before the file is read back.
    std::ofstream out(file);
    // The heading "step lines:" and its line break are 12 characters, so the file starts with the
    // first line after them, just as a user would copy it.
    out << text.substr(text.find("step lines:\n") + 12);
  }
  const auto read = read_step_file(file, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, steps);
  // The steps alone are not enough for a replay. The file must also yield the selection, which is
  // compared in its text form.
  EXPECT_EQ(needs_of(file).text(), selection->text());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace
}  // namespace vesk::git_compare
