// Everyday sequences of a user's steps on a working copy, through the exports: what each status
// reports and what each commit records, held against what git answers for the same steps
// (`git status --porcelain=v1 -uall`, given beside each sequence). This system reports a directory
// deleted from the working tree or staged for deletion with an entry of its own beside its files,
// where git names only the files; and the dirty byte of a staged path says whether the working tree still holds what was
// staged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "api/repository/working_copy_steps.h"

namespace vesk::api::repository_testing {
namespace {
namespace user_steps {

// One step of a sequence; a status compares the lines it reports with `expected`, a commit the
// files of the new head ("path=bytes").
struct UserStep {
  enum class Kind {
    Write, Remove, Rename, SetAside, BringBack, Stage, StageMarked, Status, Commit, CommitRefused, CommitNothing, Revert,
    Diff
  };
  Kind kind;
  std::vector<std::string> args;
  std::vector<std::string> expected;
  StatusAsk ask;
};

UserStep write(std::string path, std::string bytes) {
  return {UserStep::Kind::Write, {std::move(path), std::move(bytes)}, {}, {}};
}
UserStep remove(std::string path) { return {UserStep::Kind::Remove, {std::move(path)}, {}, {}}; }
UserStep rename(std::string from, std::string to) {
  return {UserStep::Kind::Rename, {std::move(from), std::move(to)}, {}, {}};
}
UserStep set_aside(std::string path) { return {UserStep::Kind::SetAside, {std::move(path)}, {}, {}}; }
UserStep bring_back(std::string path) { return {UserStep::Kind::BringBack, {std::move(path)}, {}, {}}; }
UserStep stage(std::vector<std::string> paths) { return {UserStep::Kind::Stage, std::move(paths), {}, {}}; }
// A stage of what the last status marked below `paths`, without a scan of its own.
UserStep stage_marked(std::vector<std::string> paths) {
  return {UserStep::Kind::StageMarked, std::move(paths), {}, {}};
}
UserStep status(std::vector<std::string> lines, StatusAsk ask = {}) {
  return {UserStep::Kind::Status, {}, std::move(lines), ask};
}
// A status of the given paths alone.
UserStep status_of(std::vector<std::string> paths, std::vector<std::string> lines, StatusAsk ask = {}) {
  return {UserStep::Kind::Status, std::move(paths), std::move(lines), ask};
}
UserStep commit(std::vector<std::string> head) { return {UserStep::Kind::Commit, {}, std::move(head), {}}; }
// A commit that fails at once with "file not found" naming `path`, and leaves the head as it was.
UserStep commit_refused(std::string path, std::vector<std::string> head) {
  return {UserStep::Kind::CommitRefused, {std::move(path)}, std::move(head), {}};
}
// A commit that finds nothing staged, and leaves the head as it was.
UserStep commit_nothing(std::vector<std::string> head) {
  return {UserStep::Kind::CommitNothing, {}, std::move(head), {}};
}
// A revert of revision `revision` with its own commit, after which the head holds `head`.
UserStep revert(std::string revision, std::vector<std::string> head) {
  return {UserStep::Kind::Revert, {std::move(revision)}, std::move(head), {}};
}
// The differences from revision `source` to the current one.
UserStep diff_from(std::string source, std::vector<std::string> lines) {
  return {UserStep::Kind::Diff, {std::move(source)}, std::move(lines), {}};
}

constexpr StatusAsk kStagedOnly{.scan = false, .staged = true, .check_dirty = false};
constexpr StatusAsk kChecked{.scan = false, .staged = true, .check_dirty = true};

struct UserSequence {
  const char* name;
  std::vector<UserStep> steps;
};

// Three committed files in `d`.
std::vector<UserStep> committed_directory() {
  return {write("d/a.txt", "a\n"), write("d/b.txt", "b\n"), write("d/c.txt", "c\n"), stage({"."}),
          commit({"d/a.txt=a\n", "d/b.txt=b\n", "d/c.txt=c\n"})};
}

std::vector<UserStep> then(std::vector<UserStep> first, const std::vector<UserStep>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// `lines` with the line of a file added at `path`, sorted as a status gives them.
std::vector<std::string> then_added(std::vector<std::string> lines, const std::string& path) {
  lines.push_back("A f " + path + " dirty");
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> head_lines(const std::map<std::string, std::string>& files) {
  std::vector<std::string> lines;
  for (const auto& [path, bytes] : files) lines.push_back(path + "=" + bytes);
  return lines;
}

void run_steps(const UserSequence& sequence) {
  WorkingCopySteps copy;
  for (size_t at = 0; at < sequence.steps.size(); ++at) {
    const UserStep& step = sequence.steps[at];
    SCOPED_TRACE(std::string(sequence.name) + ", step " + std::to_string(at + 1));
    switch (step.kind) {
      case UserStep::Kind::Write:
        copy.write(step.args[0], step.args[1]);
        break;
      case UserStep::Kind::Remove:
        copy.remove(step.args[0]);
        break;
      case UserStep::Kind::Rename:
        copy.rename(step.args[0], step.args[1]);
        break;
      case UserStep::Kind::SetAside:
        copy.set_aside(step.args[0]);
        break;
      case UserStep::Kind::BringBack:
        copy.bring_back(step.args[0]);
        break;
      case UserStep::Kind::Stage:
        ASSERT_EQ(copy.stage(step.args), 0) << copy.last_result();
        break;
      case UserStep::Kind::StageMarked:
        ASSERT_EQ(copy.stage(step.args, VESK_CASE_CHANGE_RENAME, false), 0) << copy.last_result();
        break;
      case UserStep::Kind::Status:
        EXPECT_EQ(copy.status(step.ask, step.args), step.expected);
        break;
      case UserStep::Kind::Commit:
        ASSERT_EQ(copy.commit(), 0) << copy.last_result();
        EXPECT_EQ(head_lines(copy.head()), step.expected);
        break;
      case UserStep::Kind::CommitRefused: {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(copy.commit(), 3) << copy.last_result();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(copy.last_result().find(step.args[0]), std::string::npos) << copy.last_result();
        EXPECT_EQ(head_lines(copy.head()), step.expected);
        break;
      }
      case UserStep::Kind::CommitNothing:
        EXPECT_EQ(copy.commit(), 21) << copy.last_result();
        EXPECT_EQ(copy.last_result(), "Nothing staged for commit");
        EXPECT_EQ(head_lines(copy.head()), step.expected);
        break;
      case UserStep::Kind::Revert:
        ASSERT_EQ(copy.revert(step.args[0]), 0) << copy.last_result();
        EXPECT_EQ(head_lines(copy.head()), step.expected);
        break;
      case UserStep::Kind::Diff:
        EXPECT_EQ(copy.revision_diff(step.args[0]), step.expected);
        break;
    }
  }
}

}  // namespace user_steps

TEST_F(RepositoryOperationTest, StatusesAndCommitsFollowWhatWasStagedAndWhatTheTreeHolds) {
  using namespace user_steps;
  const std::vector<UserSequence> sequences = {
      // git: "D  d/a.txt", " D d/b.txt", " D d/c.txt" at both statuses; the commit keeps b and c.
      {"one deletion staged in a removed directory",
       then(committed_directory(),
            {remove("d"), stage({"d/a.txt"}),
             status({"D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             status({"D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             commit({"d/b.txt=b\n", "d/c.txt=c\n"}),
             status({"D d d dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"})})},
      // git: "D  d/a.txt", "D  d/b.txt", " D d/c.txt"; the commit keeps c.
      {"two deletions staged in a removed directory",
       then(committed_directory(),
            {remove("d"), stage({"d/a.txt", "d/b.txt"}),
             status({"D f d/a.txt staged", "D f d/b.txt staged", "D f d/c.txt dirty"}),
             commit({"d/c.txt=c\n"}), status({"D d d dirty", "D f d/c.txt dirty"})})},
      // git: "D  d/a.txt" once b and c are back; the commit keeps them and leaves the tree clean.
      {"the other files put back before the commit",
       then(committed_directory(),
            {remove("d"), stage({"d/a.txt"}), status({"D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             write("d/b.txt", "b\n"), write("d/c.txt", "c\n"), status({"D f d/a.txt staged"}),
             commit({"d/b.txt=b\n", "d/c.txt=c\n"}), status({})})},
      // git: "MD d/a.txt", " D d/b.txt", " D d/c.txt"; then "M  d/a.txt" with a.txt back as staged.
      {"a staged edit in a directory removed and put back",
       then(committed_directory(),
            {write("d/a.txt", "a2\n"), stage({"d/a.txt"}), remove("d"),
             status({"D f d/b.txt dirty", "D f d/c.txt dirty", "M f d/a.txt staged dirty"}),
             write("d/a.txt", "a2\n"), status({"D f d/b.txt dirty", "D f d/c.txt dirty", "M f d/a.txt staged"}),
             commit({"d/a.txt=a2\n", "d/b.txt=b\n", "d/c.txt=c\n"})})},
      // git: "D  d.txt" and "?? d.txt"; the commit deletes d.txt and leaves the new file untracked.
      {"a file staged for deletion and written again",
       {write("d.txt", "d\n"), write("k.txt", "k\n"), stage({"."}), commit({"d.txt=d\n", "k.txt=k\n"}),
        remove("d.txt"), stage({"d.txt"}), write("d.txt", "new\n"),
        status({"A f d.txt dirty", "D f d.txt staged"}), status({"A f d.txt dirty", "D f d.txt staged"}),
        status({"A f d.txt dirty", "D f d.txt staged"}, kStagedOnly), commit({"k.txt=k\n"}),
        status({"A f d.txt dirty"})}},
      // git: "D  p/x.txt" and "?? p" at every status; the commit deletes p/x.txt.
      {"a directory staged for deletion and replaced by a file",
       {write("p/x.txt", "x\n"), write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n", "p/x.txt=x\n"}),
        remove("p"), stage({"p"}), status({"D d p staged", "D f p/x.txt staged"}), write("p", "file\n"),
        status({"A f p dirty", "D d p staged", "D f p/x.txt staged"}),
        status({"A f p dirty", "D d p staged", "D f p/x.txt staged"}),
        status({"A f p dirty", "D d p staged", "D f p/x.txt staged"}, kStagedOnly), commit({"k.txt=k\n"}),
        status({"A f p dirty"})}},
      // git: "D  d/a.txt", " D d/b.txt", " D d/c.txt" and "?? d" at every status, also one from the
      // marks: the staged directory keeps its mark, and what lay below it carries the deletion.
      {"a directory replaced by a file once one of its deletions was staged",
       then(committed_directory(),
            {remove("d"), write("d", "file\n"),
             status({"A f d dirty", "D d d dirty", "D f d/a.txt dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             stage({"d/a.txt"}), status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}, kStagedOnly),
             commit({"d/b.txt=b\n", "d/c.txt=c\n"}),
             status({"A f d dirty", "D d d dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"}, kStagedOnly)})},
      // git: "A  d", "D  d/a.txt", "D  d/b.txt", "D  d/c.txt" once d is staged after one of its files,
      // by name or with everything, from the marks of the status before.
      {"a directory replaced by a file staged by name from the marks after one of its files",
       then(committed_directory(),
            {remove("d"), write("d", "file\n"),
             status({"A f d dirty", "D d d dirty", "D f d/a.txt dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             stage_marked({"d/a.txt"}), stage_marked({"d"}),
             status({"A f d staged", "D d d staged", "D f d/a.txt staged", "D f d/b.txt staged", "D f d/c.txt staged"})})},
      {"a directory replaced by a file staged with everything from the marks after one of its files",
       then(committed_directory(),
            {remove("d"), write("d", "file\n"),
             status({"A f d dirty", "D d d dirty", "D f d/a.txt dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             stage_marked({"d/a.txt"}), stage_marked({"."}),
             status({"A f d staged", "D d d staged", "D f d/a.txt staged", "D f d/b.txt staged", "D f d/c.txt staged"})})},
      // git: "D  d/a.txt", " D d/b.txt", " D d/c.txt" and "?? d", from the marks of the status before
      // the stage.
      {"a directory replaced by a file, one of its deletions staged, from the marks",
       then(committed_directory(),
            {remove("d"), write("d", "file\n"),
             status({"A f d dirty", "D d d dirty", "D f d/a.txt dirty", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             stage({"d/a.txt"}),
             status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}, kStagedOnly)})},
      // git: "D  d/s/x.txt", " D d/y.txt" and "?? d" from the marks too.
      {"a directory replaced by a file once a deletion in its subdirectory was staged",
       {write("d/s/x.txt", "x\n"), write("d/y.txt", "y\n"), stage({"."}), commit({"d/s/x.txt=x\n", "d/y.txt=y\n"}),
        remove("d"), stage({"d/s/x.txt"}), write("d", "file\n"),
        status({"A f d dirty", "D f d/s/x.txt staged", "D f d/y.txt dirty"}),
        status({"A f d dirty", "D f d/s/x.txt staged", "D f d/y.txt dirty"}, kStagedOnly)}},
      // git: "D  d/a.txt", "D  d/b.txt", "D  d/c.txt" and "?? d" from the marks too.
      {"a directory replaced by a file once all of its deletions were staged",
       then(committed_directory(),
            {remove("d"), stage({"d/a.txt", "d/b.txt", "d/c.txt"}), write("d", "file\n"),
             status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt staged", "D f d/c.txt staged"}),
             status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt staged", "D f d/c.txt staged"}, kStagedOnly)})},
      // git: "AD d/n.txt" and "?? d" from the marks too.
      {"a staged new directory replaced by a file",
       {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("d/n.txt", "n\n"), stage({"d/n.txt"}),
        remove("d"), write("d", "file\n"), status({"A d d staged dirty", "A f d dirty", "A f d/n.txt staged dirty"}),
        status({"A d d staged dirty", "A f d dirty", "A f d/n.txt staged dirty"}, kStagedOnly)}},
      // git: "A  d" once d is staged, by name or with everything, from the marks of the status before.
      {"a staged new directory replaced by a file staged by name from the marks",
       {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("d/n.txt", "n\n"), stage({"d/n.txt"}),
        remove("d"), write("d", "file\n"), status({"A d d staged dirty", "A f d dirty", "A f d/n.txt staged dirty"}),
        stage_marked({"d"}), status({"A f d staged"}, kStagedOnly), status({"A f d staged"})}},
      {"a staged new directory replaced by a file staged with everything from the marks",
       {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("d/n.txt", "n\n"), stage({"d/n.txt"}),
        remove("d"), write("d", "file\n"), status({"A d d staged dirty", "A f d dirty", "A f d/n.txt staged dirty"}),
        stage_marked({"."}), status({"A f d staged"}, kStagedOnly), status({"A f d staged"})}},
      // The directory staged empty, then given an untracked file: the scan that finds the file in its
      // place takes that file's node out, which leaves the directory still marked.
      {"a staged empty new directory with an untracked file replaced by a file, staged from the marks",
       {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("d/n.txt", "n\n"), remove("d/n.txt"),
        stage({"d"}), write("d/u.txt", "u\n"), status({"A d d staged", "A f d/u.txt dirty"}), remove("d"),
        write("d", "file\n"), status({"A d d staged dirty", "A f d dirty"}),
        status({"A d d staged dirty", "A f d dirty"}, kStagedOnly), stage_marked({"d"}),
        status({"A f d staged"}, kStagedOnly), status({"A f d staged"})}},
      // git: "D  f", "A  f/a.txt" and "?? f/n.txt" once a.txt alone is staged, from the marks too.
      {"a file replaced by a directory of which one file is staged",
       {write("f", "f\n"), write("k.txt", "k\n"), stage({"."}), commit({"f=f\n", "k.txt=k\n"}), remove("f"),
        write("f/a.txt", "a\n"), write("f/n.txt", "n\n"), status({"A d f dirty", "A f f/a.txt dirty", "A f f/n.txt dirty", "D f f dirty"}),
        stage_marked({"f/a.txt"}), status({"A d f staged", "A f f/a.txt staged", "A f f/n.txt dirty", "D f f staged"}, kStagedOnly),
        status({"A d f staged", "A f f/a.txt staged", "A f f/n.txt dirty", "D f f staged"})}},
      // git: "D  f", "A  f/s/a.txt" and "A  f/s/n.txt" once f/s is staged after a.txt, from the marks:
      // the scan gave nothing in the directory in place of f a mark, so f/s is staged by its path.
      {"a file replaced by a directory, a file of a directory in it staged, then that directory",
       {write("f", "f\n"), write("k.txt", "k\n"), stage({"."}), commit({"f=f\n", "k.txt=k\n"}), remove("f"),
        write("f/s/a.txt", "a\n"), write("f/s/n.txt", "n\n"),
        status({"A d f dirty", "A d f/s dirty", "A f f/s/a.txt dirty", "A f f/s/n.txt dirty", "D f f dirty"}),
        stage_marked({"f/s/a.txt"}), stage_marked({"f/s"}),
        status({"A d f staged", "A d f/s staged", "A f f/s/a.txt staged", "A f f/s/n.txt staged", "D f f staged"},
               kStagedOnly),
        status({"A d f staged", "A d f/s staged", "A f f/s/a.txt staged", "A f f/s/n.txt staged", "D f f staged"}),
        commit({"f/s/a.txt=a\n", "f/s/n.txt=n\n", "k.txt=k\n"})}},
      // git: the untracked d/n.txt a status saw is gone with the directory, at no line of its own.
      {"a directory with an untracked file replaced by a file once one of its deletions was staged",
       then(committed_directory(),
            {write("d/n.txt", "n\n"), status({"A f d/n.txt dirty"}), remove("d"), stage({"d/a.txt"}),
             write("d", "file\n"), status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}),
             status({"A f d dirty", "D f d/a.txt staged", "D f d/b.txt dirty", "D f d/c.txt dirty"}, kStagedOnly)})},
      // git: " D D/a.txt", " D D/b.txt" while D is away, clean once it is back, also after a commit.
      {"a directory moved away and back",
       {write("D/a.txt", "a\n"), write("D/b.txt", "b\n"), write("o.txt", "o\n"), stage({"."}),
        commit({"D/a.txt=a\n", "D/b.txt=b\n", "o.txt=o\n"}), set_aside("D"),
        status({"D d D dirty", "D f D/a.txt dirty", "D f D/b.txt dirty"}), bring_back("D"), status({}),
        status({}, kStagedOnly), status({}, kChecked), write("o.txt", "o2\n"), stage({"o.txt"}),
        commit({"D/a.txt=a\n", "D/b.txt=b\n", "o.txt=o2\n"}), status({}), status({}, kStagedOnly)}},
      // git: "D  D/a.txt" while D is away and staged, nothing staged once it is back and staged again.
      {"a staged directory deletion undone by the directory put back",
       {write("D/a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"D/a.txt=a\n", "o.txt=o\n"}),
        set_aside("D"), stage({"."}), status({"D d D staged", "D f D/a.txt staged"}), bring_back("D"), stage({"."}),
        status({}), status({}, kChecked), write("o.txt", "o2\n"), stage({"o.txt"}),
        commit({"D/a.txt=a\n", "o.txt=o2\n"}), status({})}},
      // git: "D  a.txt", then nothing staged once the same bytes are back and staged.
      {"a staged file deletion undone by the same file",
       {write("a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"a.txt=a\n", "o.txt=o\n"}),
        remove("a.txt"), stage({"."}), status({"D f a.txt staged"}), write("a.txt", "a\n"), stage({"."}),
        status({}), status({}, kChecked)}},
      // The same with a status in between, which sees the entry back beside its staged deletion;
      // the stage walks the tree, or takes what that status marked.
      {"a staged directory deletion undone after a status, staged with a walk",
       {write("D/a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"D/a.txt=a\n", "o.txt=o\n"}),
        set_aside("D"), stage({"."}), bring_back("D"),
        status({"A d D dirty", "A f D/a.txt dirty", "D d D staged", "D f D/a.txt staged"}), stage({"."}),
        status({}), status({}, kChecked)}},
      {"a staged directory deletion undone after a status, staged from its marks",
       {write("D/a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"D/a.txt=a\n", "o.txt=o\n"}),
        set_aside("D"), stage({"."}), bring_back("D"),
        status({"A d D dirty", "A f D/a.txt dirty", "D d D staged", "D f D/a.txt staged"}), stage_marked({"."}),
        status({}), status({}, kChecked), write("o.txt", "o2\n"), stage({"o.txt"}),
        commit({"D/a.txt=a\n", "o.txt=o2\n"}), status({})}},
      {"a staged file deletion undone after a status, staged from its marks",
       {write("a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"a.txt=a\n", "o.txt=o\n"}),
        remove("a.txt"), stage({"."}), write("a.txt", "a\n"), status({"A f a.txt dirty", "D f a.txt staged"}),
        stage_marked({"."}), status({}), status({}, kChecked)}},
      // git: "M  d.txt" once the new bytes are staged; the commit records them.
      {"a file staged for deletion, written again and staged",
       {write("d.txt", "d\n"), stage({"."}), commit({"d.txt=d\n"}), remove("d.txt"), stage({"d.txt"}),
        write("d.txt", "new\n"), status({"A f d.txt dirty", "D f d.txt staged"}), stage({"d.txt"}),
        status({"M f d.txt staged"}), commit({"d.txt=new\n"}), status({})}},
      // git: "R  lib/a.txt -> Docs/a.txt" staged in two calls, the old name from the status's marks;
      // nothing is left to stage after the commit, not even the directory the rename emptied.
      {"a directory rename staged by its old name from the marks and then its new name",
       {write("lib/a.txt", "a\n"), write("o.txt", "o\n"), stage({"."}), commit({"lib/a.txt=a\n", "o.txt=o\n"}),
        rename("lib", "Docs"), status({"A d Docs dirty", "A f Docs/a.txt dirty", "D d lib dirty", "D f lib/a.txt dirty"}),
        stage_marked({"lib"}), stage({"Docs"}), commit({"Docs/a.txt=a\n", "o.txt=o\n"}), status({}), stage({"."}),
        status({}), commit_nothing({"Docs/a.txt=a\n", "o.txt=o\n"})}},
      // git: "D  D/b.txt" once D is back without b.txt and a.txt alone is staged again.
      {"a staged directory deletion undone for one file put back",
       {write("D/a.txt", "a\n"), write("D/b.txt", "b\n"), stage({"."}), commit({"D/a.txt=a\n", "D/b.txt=b\n"}),
        set_aside("D"), stage({"."}), bring_back("D"), remove("D/b.txt"), stage({"D/a.txt"}),
        status({"D f D/b.txt staged"}, kStagedOnly), status({"D f D/b.txt staged"}, kChecked),
        status({"D f D/b.txt staged"}), commit({"D/a.txt=a\n"}), status({})}},
      // git: "M  a.txt" once other bytes are back and staged; the commit records them.
      {"a staged file deletion undone by other bytes",
       {write("a.txt", "a\n"), stage({"."}), commit({"a.txt=a\n"}), remove("a.txt"), stage({"."}),
        write("a.txt", "a2\n"), stage({"."}), status({"M f a.txt staged"}), commit({"a.txt=a2\n"}), status({})}},
      // git: "D  e/run.sh" and "?? e"; the commit deletes e/run.sh and leaves nothing staged: the
      // directory it emptied stays the revision's own until its removal is staged.
      {"a file's deletion staged where a file replaced its directory",
       {write("e/run.sh", "r\n"), stage({"."}), commit({"e/run.sh=r\n"}), remove("e"), write("e", "alpha\n"),
        stage({"e/run.sh"}), commit({}), commit_nothing({})}},
      // git: "D  d/a.txt" and "?? d/b.txt"; the commit deletes d/a.txt, and the directory it emptied
      // stays the revision's own while the working tree puts new files in it.
      {"a file renamed in its directory with the old name alone staged",
       {write("d/a.txt", "a\n"), stage({"."}), commit({"d/a.txt=a\n"}), rename("d/a.txt", "d/b.txt"),
        status({"A f d/b.txt dirty", "D f d/a.txt dirty"}), stage({"d/a.txt"}), commit({}), commit_nothing({}),
        status({"A f d/b.txt dirty"})}},
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

TEST_F(RepositoryOperationTest, AChangeOfKindIsReportedAlikeForTheWholeTreeAndForItsPath) {
  using namespace user_steps;
  const std::vector<std::string> file_to_directory = {"A d a dirty", "A f a/x.txt dirty", "D f a dirty"};
  const std::vector<std::string> directory_to_file = {"A f p dirty", "D d p dirty", "D d p/q dirty",
                                                      "D f p/a.txt dirty", "D f p/q/b.txt dirty"};
  const std::vector<std::string> staged_directory_to_file = {"A f p staged", "D d p staged", "D d p/q staged",
                                                             "D f p/a.txt staged", "D f p/q/b.txt staged"};
  const std::vector<std::string> file_to_directory_added = {"A d a dirty", "A f a/x.txt dirty"};
  const std::vector<std::string> staged_file_to_directory = {"A d a dirty", "A f a/x.txt dirty", "D f a staged"};
  const std::vector<UserSequence> sequences = {
      // git: " D a", "?? a/x.txt"; the commit holds a/x.txt in place of a.
      {"a file replaced by a directory",
       {write("a", "a\n"), write("k.txt", "k\n"), stage({"."}), commit({"a=a\n", "k.txt=k\n"}), remove("a"),
        write("a/x.txt", "x\n"), status_of({"a"}, file_to_directory), status(file_to_directory),
        status(file_to_directory, kStagedOnly), status(file_to_directory, kChecked),
        status_of({"a"}, file_to_directory), status_of({"a/x.txt"}, {"A f a/x.txt dirty"}), stage({"a"}),
        status({"A d a staged", "A f a/x.txt staged", "D f a staged"}),
        commit({"a/x.txt=x\n", "k.txt=k\n"}), status({}), diff_from("@1", {"A a f-", "A a/x.txt -f", "D a f-"})}},
      // git: " D p/a.txt", " D p/q/b.txt", "?? p"; then "A  p", "D  p/a.txt", "D  p/q/b.txt".
      {"a directory replaced by a file",
       {write("p/a.txt", "a\n"), write("p/q/b.txt", "b\n"), write("k.txt", "k\n"), stage({"."}),
        commit({"k.txt=k\n", "p/a.txt=a\n", "p/q/b.txt=b\n"}), remove("p"), write("p", "file\n"),
        status_of({"p"}, directory_to_file), status(directory_to_file), status(directory_to_file, kStagedOnly),
        status(directory_to_file, kChecked), status_of({"p"}, directory_to_file), stage({"."}),
        status(staged_directory_to_file), status(staged_directory_to_file, kStagedOnly),
        commit({"k.txt=k\n", "p=file\n"}), status({}),
        diff_from("@1", {"A p -f", "D p -f", "D p/a.txt f-", "D p/q --", "D p/q/b.txt f-"})}},
      // git: " D a", "?? a/x.txt" before and after a commit of another file.
      {"a file replaced by a directory while another file is committed",
       {write("a", "a\n"), write("k.txt", "k\n"), stage({"."}), commit({"a=a\n", "k.txt=k\n"}), remove("a"),
        write("a/x.txt", "x\n"), write("n.txt", "n\n"), status(then_added(file_to_directory, "n.txt")),
        stage({"n.txt"}), commit({"a=a\n", "k.txt=k\n", "n.txt=n\n"}), status(file_to_directory, kStagedOnly),
        status(file_to_directory)}},
      // git: " D p/a.txt", " D p/q/b.txt", "?? p" before and after a commit of another file.
      {"a directory replaced by a file while another file is committed",
       {write("p/a.txt", "a\n"), write("p/q/b.txt", "b\n"), write("k.txt", "k\n"), stage({"."}),
        commit({"k.txt=k\n", "p/a.txt=a\n", "p/q/b.txt=b\n"}), remove("p"), write("p", "file\n"),
        write("n.txt", "n\n"), status(then_added(directory_to_file, "n.txt")), stage({"n.txt"}),
        commit({"k.txt=k\n", "n.txt=n\n", "p/a.txt=a\n", "p/q/b.txt=b\n"}), status(directory_to_file, kStagedOnly),
        status(directory_to_file)}},
      // git: " D p/a.txt", "?? p"; then "D  p/a.txt"; "?? p" once that deletion is committed.
      {"a directory replaced by a file, the deletion of its file committed",
       {write("p/a.txt", "a\n"), write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n", "p/a.txt=a\n"}),
        remove("p"), write("p", "file\n"), status({"A f p dirty", "D d p dirty", "D f p/a.txt dirty"}),
        stage({"p/a.txt"}), status({"A f p dirty", "D f p/a.txt staged"}), commit({"k.txt=k\n"}),
        status({"A f p dirty", "D d p dirty"}, kStagedOnly), status({"A f p dirty", "D d p dirty"})}},
      // git: "D  p/a.txt", "D  p/q/b.txt", "?? p"; the commit deletes both and leaves p untracked
      // (and the directories p and p/q, which git does not record, in the head).
      {"the files of a directory replaced by a file, staged by name",
       {write("p/a.txt", "a\n"), write("p/q/b.txt", "b\n"), write("k.txt", "k\n"), stage({"."}),
        commit({"k.txt=k\n", "p/a.txt=a\n", "p/q/b.txt=b\n"}), remove("p"), write("p", "file\n"),
        stage({"p/a.txt", "p/q/b.txt"}), status({"A f p dirty", "D f p/a.txt staged", "D f p/q/b.txt staged"}),
        commit({"k.txt=k\n"}), status({"A f p dirty", "D d p dirty", "D d p/q dirty"})}},
      // git: "D  a", "?? a/x.txt"; the commit deletes a. The status of the whole tree makes a node
      // for the new directory beside the file staged for deletion; a status of the path reports both.
      {"a file staged for deletion and replaced by a directory",
       {write("a", "a\n"), write("k.txt", "k\n"), stage({"."}), commit({"a=a\n", "k.txt=k\n"}), remove("a"),
        stage({"a"}), write("a/x.txt", "x\n"), status(staged_file_to_directory),
        status(staged_file_to_directory, kStagedOnly), status_of({"a"}, {"A f a/x.txt dirty", "D f a staged"}),
        status_of({"a"}, staged_file_to_directory, kStagedOnly), status(staged_file_to_directory),
        commit({"k.txt=k\n"}), status(file_to_directory_added)}},
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// A new file a status has seen and that is gone again: staging its removal leaves nothing to record,
// while a staged addition stays staged, dirty, until it is staged again or unstaged.
TEST_F(RepositoryOperationTest, AnAdditionGoneFromTheTreeKeepsWhatWasStagedAndStagesNothingMore) {
  using namespace user_steps;
  const std::vector<std::string> renamed_away = {"A f b.txt staged dirty", "A f notes.md dirty"};
  const std::vector<std::string> directory_away = {"A d e staged dirty", "A f e/a.txt staged dirty"};
  const std::vector<UserSequence> sequences = {
      // git: "?? a.txt"; nothing to commit.
      {"a first commit after a status of a new file",
       {write("a.txt", "a\n"), status({"A f a.txt dirty"}), commit_nothing({}), status({"A f a.txt dirty"})}},
      // git: "?? b.txt", then nothing at all, and nothing to commit.
      {"a new file seen, removed, then everything staged",
       {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("b.txt", "b\n"),
        status({"A f b.txt dirty"}), remove("b.txt"), stage({"."}), status({}), status({}, kStagedOnly),
        commit_nothing({"k.txt=k\n"})}},
      // git: "?? e/a.txt", then nothing; the empty directory is all that is staged.
      {"a new file in a new directory seen, removed, then everything staged",
       {write("e/a.txt", "a\n"), status({"A d e dirty", "A f e/a.txt dirty"}), remove("e/a.txt"), stage({"."}),
        status({"A d e staged"})}},
      // git: "AD b.txt", "?? notes.md"; then "A  notes.md".
      {"a staged new file renamed",
       {write("b.txt", "alpha\n"), stage({"."}), rename("b.txt", "notes.md"), status(renamed_away),
        status(renamed_away), status(renamed_away, kStagedOnly), commit_refused("b.txt", {}),
        stage({"."}), status({"A f notes.md staged"}), commit({"notes.md=alpha\n"}), status({})}},
      // git: "AD e/a.txt"; then nothing.
      {"a staged new file in a removed directory",
       {write("e/a.txt", "a\n"), stage({"."}), remove("e"), status(directory_away), status(directory_away),
        status(directory_away, kStagedOnly), stage({"."}), status({}), commit_nothing({})}},
      // git: "AD b.txt"; then nothing once b.txt is staged again by name.
      {"a staged new file removed and staged again by name",
       {write("b.txt", "b\n"), stage({"."}), remove("b.txt"), status({"A f b.txt staged dirty"}), stage({"b.txt"}),
        status({}), commit_nothing({})}},
      // git: "AD a.txt", "AD b.txt", "AD c.txt"; then nothing once they are staged again by name.
      {"three staged new files removed and staged again by name at once",
       {write("a.txt", "a\n"), write("b.txt", "b\n"), write("c.txt", "c\n"), write("k.txt", "k\n"), stage({"."}),
        remove("a.txt"), remove("b.txt"), remove("c.txt"), stage({"a.txt", "b.txt", "c.txt"}),
        status({"A f k.txt staged"}), commit({"k.txt=k\n"})}},
      // git: "A  e/run.sh", then "?? e" once the gone file is staged again; nothing to commit.
      {"a new directory staged, replaced by a file, and its file staged again by name",
       {write("e/run.sh", "a\n"), stage({"."}), remove("e"), write("e", "alpha\n"), stage({"e/run.sh"}),
        status({"A f e dirty"}), commit_nothing({})}},
      // git: "?? d/m", then "?? d/m/a.txt"; then "A  d/m/a.txt".
      {"a new file seen, then replaced by a directory",
       {write("d/m", "m\n"), status({"A d d dirty", "A f d/m dirty"}), remove("d/m"), write("d/m/a.txt", "a\n"),
        status({"A d d dirty", "A d d/m dirty", "A f d/m/a.txt dirty"}), stage({"."}),
        status({"A d d staged", "A d d/m staged", "A f d/m/a.txt staged"}), commit({"d/m/a.txt=a\n"}), status({})}},
      // git: "?? d/x/a.txt", then "?? d/x"; then "A  d/x".
      {"a new directory seen, then replaced by a file",
       {write("d/x/a.txt", "a\n"), status({"A d d dirty", "A d d/x dirty", "A f d/x/a.txt dirty"}), remove("d/x"),
        write("d/x", "x\n"), status({"A d d dirty", "A f d/x dirty"}), stage({"."}),
        status({"A d d staged", "A f d/x staged"}), commit({"d/x=x\n"}), status({})}},
      // git: "AD notes.md", "?? Notes.md".
      {"a staged new file renamed in letter case only",
       {write("notes.md", "n\n"), stage({"."}), rename("notes.md", "Notes.md"),
        status({"A f Notes.md dirty", "A f notes.md staged dirty"}),
        status({"A f Notes.md dirty", "A f notes.md staged dirty"})}},
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// A new file a status has seen inside a committed directory that then goes (removed, moved, put
// aside or replaced by a file and removed) is no deletion: no revision holds it, and its mark goes
// with it, so the statuses without a scan and the staging after them do not bring it back.
TEST_F(RepositoryOperationTest, ANewFileInACommittedDirectoryThatGoesIsNoDeletion) {
  using namespace user_steps;
  const std::vector<std::string> gone = {"D d d dirty", "D f d/a.txt dirty"};
  const std::vector<std::string> staged_gone = {"D d d staged", "D f d/a.txt staged"};
  const auto sequence = [&](const char* name, std::vector<UserStep> take_away, std::vector<std::string> lines,
                            std::vector<std::string> staged_lines, UserStep staging = stage_marked({"."})) {
    std::vector<UserStep> steps = {write("d/a.txt", "a\n"), write("k.txt", "k\n"), stage({"."}),
                                   commit({"d/a.txt=a\n", "k.txt=k\n"}), write("d/n.txt", "n\n"),
                                   write("d/new/x.txt", "x\n"),
                                   status({"A d d/new dirty", "A f d/n.txt dirty", "A f d/new/x.txt dirty"})};
    steps = then(std::move(steps), take_away);
    return UserSequence{name, then(std::move(steps), {status(lines), status(lines, kStagedOnly), status(lines),
                                                      staging, status(staged_lines, kStagedOnly),
                                                      status(staged_lines)})};
  };
  const std::vector<std::string> moved = {"A d e dirty", "A d e/new dirty", "A f e/a.txt dirty", "A f e/n.txt dirty",
                                          "A f e/new/x.txt dirty", "D d d dirty", "D f d/a.txt dirty"};
  const std::vector<std::string> staged_moved = {"A d e staged", "A d e/new staged", "A f e/a.txt staged",
                                                 "A f e/n.txt staged", "A f e/new/x.txt staged", "D d d staged",
                                                 "D f d/a.txt staged"};
  const std::vector<UserSequence> sequences = {
      // git: " D d/a.txt" at every status, "D  d/a.txt" once staged.
      sequence("the directory removed", {remove("d")}, gone, staged_gone),
      sequence("the directory put aside", {set_aside("d")}, gone, staged_gone),
      sequence("the directory replaced by a file that is removed again", {remove("d"), write("d", "file\n"), remove("d")},
               gone, staged_gone),
      // git: " D d/a.txt", "?? e/a.txt", "?? e/n.txt", "?? e/new/x.txt"; then "R  d/a.txt -> e/a.txt"
      // (here a deletion beside an addition) and the new files added.
      sequence("the directory renamed", {rename("d", "e")}, moved, staged_moved),
      sequence("the directory renamed, staged with a walk", {rename("d", "e")}, moved, staged_moved, stage({"."})),
      sequence("the directory removed, staged with a walk", {remove("d")}, gone, staged_gone, stage({"."})),
      // git: " D d/a.txt" after a commit of another file too.
      sequence("the directory removed after a commit of another file",
               {write("k.txt", "k2\n"), stage({"k.txt"}), commit({"d/a.txt=a\n", "k.txt=k2\n"}), remove("d")}, gone,
               staged_gone),
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// An empty directory staged and committed stays in the revisions that follow while it is in the
// working tree: new files a status sees in it, or its own deletion that nobody staged, leave
// nothing for a commit to record.
TEST_F(RepositoryOperationTest, ACommittedEmptyDirectoryStaysUntilItsChangeIsStaged) {
  using namespace user_steps;
  const auto sequence = [](const char* name, std::vector<UserStep> change) {
    std::vector<UserStep> steps = {write("k.txt", "k\n"), stage({"."}), commit({"k.txt=k\n"}), write("e/t", "t\n"),
                                   remove("e/t"), stage({"e"}), commit({"k.txt=k\n"}), diff_from("@1", {"A e --"})};
    steps = then(std::move(steps), change);
    return UserSequence{name, then(std::move(steps), {commit_nothing({"k.txt=k\n"}), diff_from("@1", {"A e --"})})};
  };
  const std::vector<UserSequence> sequences = {
      // git tracks no directory: "?? e/src/b.txt", and nothing to commit.
      sequence("a new file in a new directory below it", {write("e/src/b.txt", "b\n"),
                                                          status({"A d e/src dirty", "A f e/src/b.txt dirty"})}),
      sequence("a new file in it", {write("e/b.txt", "b\n"), status({"A f e/b.txt dirty"})}),
      sequence("a new file in it that is then removed",
               {write("e/b.txt", "b\n"), status({"A f e/b.txt dirty"}), remove("e/b.txt"), status({})}),
      sequence("it removed without staging", {remove("e"), status({"D d e dirty"})}),
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// The marks of the working tree outlive a revert: what was changed stays marked, and what the revert
// wrote, equal to its revision, is not marked at all.
TEST_F(RepositoryOperationTest, ARevertKeepsTheMarksOfWhatChangedAndNoOthers) {
  using namespace user_steps;
  const std::vector<std::string> new_below = {"A d d/src dirty", "A f d/src/b.txt dirty"};
  const std::vector<UserSequence> sequences = {
      // git: "?? d/src/b.txt" after each revert.
      {"a revert and a revert of it beside a new file",
       {write("d/notes.md", "sigma\n"), stage({"d/notes.md"}), commit({"d/notes.md=sigma\n"}),
        write("d/src/b.txt", "gamma\n"), revert("@1", {}), status({"A d d dirty", "A d d/src dirty", "A f d/src/b.txt dirty"}),
        revert("@2", {"d/notes.md=sigma\n"}), status(new_below, kStagedOnly), status(new_below), status(new_below, kStagedOnly)}},
      // git: " M d/k.txt" after the revert.
      {"a revert beside a modified file",
       {write("d/notes.md", "n\n"), write("d/k.txt", "k\n"), stage({"."}), commit({"d/k.txt=k\n", "d/notes.md=n\n"}),
        write("d/more.md", "m\n"), stage({"."}), commit({"d/k.txt=k\n", "d/more.md=m\n", "d/notes.md=n\n"}),
        write("d/k.txt", "k2\n"), status({"M f d/k.txt dirty"}), revert("@2", {"d/k.txt=k\n", "d/notes.md=n\n"}),
        status({"M f d/k.txt dirty"}, kStagedOnly), status({"M f d/k.txt dirty"})}},
      // git: "?? d" once the file stands there, whichever status looks. The revert took d away with
      // its file and left it for the new file in it, which the marks keep below a directory of their
      // own; a status that finds a file in the directory's place takes that directory out.
      {"a directory a revert took away, holding a new file, then replaced by a file",
       {write("d/x.txt", "x\n"), stage({"."}), commit({"d/x.txt=x\n"}), write("d/new.c", "m\n"),
        status({"A f d/new.c dirty"}), revert("@1", {}), status({"A d d dirty", "A f d/new.c dirty"}, kStagedOnly),
        remove("d"), write("d", "file\n"), status({"A f d dirty"}), status({"A f d dirty"}, kStagedOnly),
        status({"A f d dirty"}, kChecked)}},
      // The same directory gone from the working tree: nothing of it is reported any more.
      {"a directory a revert took away, holding a new file, then removed",
       {write("d/x.txt", "x\n"), stage({"."}), commit({"d/x.txt=x\n"}), write("d/new.c", "m\n"),
        status({"A f d/new.c dirty"}), revert("@1", {}), remove("d"), status({}), status({}, kStagedOnly)}},
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// The commit reads each staged file from the working tree (the staged state holds no copy of its
// bytes, where git's index does): a staged file gone from there, or no longer a regular file, is
// refused at once, and the staged changes stay for a commit once the file is back.
TEST_F(RepositoryOperationTest, ACommitOfAStagedFileGoneFromTheTreeIsRefusedAndKeepsTheStage) {
  using namespace user_steps;
  const std::vector<std::string> unchanged = {"d/a.txt=a\n", "d/b.txt=b\n", "d/c.txt=c\n"};
  const std::vector<std::string> staged_edits = {"M f d/a.txt staged", "M f d/b.txt staged"};
  const std::string large(100 << 10, 'l');
  const auto sequence = [&](const char* name, const std::string& bytes, std::vector<UserStep> take_away) {
    std::vector<UserStep> steps = then(committed_directory(), {write("d/a.txt", bytes), write("d/b.txt", "b2\n"),
                                                                stage({"."})});
    steps = then(std::move(steps), take_away);
    return UserSequence{name, then(std::move(steps), {commit_refused("d/a.txt", unchanged), remove("d/a.txt"),
                                                      write("d/a.txt", bytes), status(staged_edits),
                                                      commit({"d/a.txt=" + bytes, "d/b.txt=b2\n", "d/c.txt=c\n"}),
                                                      status({})})};
  };
  const std::vector<UserSequence> sequences = {
      sequence("a staged edit removed", "a2\n", {remove("d/a.txt")}),
      sequence("a large staged edit removed", large, {remove("d/a.txt")}),
      sequence("a staged edit emptied and removed", "", {remove("d/a.txt")}),
      sequence("a staged edit replaced by a directory", "a2\n", {remove("d/a.txt"), write("d/a.txt/x", "x\n")}),
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

// The dirty byte of a staged path: 0 while the working tree holds what was staged, whichever
// status looks, and 1 once it no longer does.
TEST_F(RepositoryOperationTest, AStagedPathIsDirtyOnlyWhenTheWorkingTreeNoLongerHoldsIt) {
  using namespace user_steps;
  const std::vector<std::string> staged_three = {"A f n.txt staged", "D f d.txt staged", "M f m.txt staged"};
  const std::vector<UserSequence> sequences = {
      // git: "A  n.txt", "D  d.txt", "M  m.txt"; then "AM n.txt", "MD m.txt".
      {"a modification, a deletion and an addition",
       {write("m.txt", "m\n"), write("d.txt", "d\n"), stage({"."}), commit({"d.txt=d\n", "m.txt=m\n"}),
        write("m.txt", "m2\n"), remove("d.txt"), write("n.txt", "n\n"), stage({"m.txt", "d.txt", "n.txt"}),
        status(staged_three), status(staged_three, kStagedOnly), status(staged_three, kChecked),
        status(staged_three, {.scan = true, .staged = true, .check_dirty = true}), write("n.txt", "n grown\n"),
        remove("m.txt"), status({"A f n.txt staged dirty", "D f d.txt staged", "M f m.txt staged dirty"}),
        status({"A f n.txt staged dirty", "D f d.txt staged", "M f m.txt staged dirty"}, kChecked)}},
      // git: "R  f.txt -> F.txt" at every status.
      {"a rename in letter case only, with an edit",
       {write("f.txt", "f\n"), stage({"."}), commit({"f.txt=f\n"}), rename("f.txt", "F.txt"),
        write("F.txt", "f changed\n"), stage({"F.txt"}),
        status({"R f F.txt <- f.txt staged"}), status({"R f F.txt <- f.txt staged"}),
        status({"R f F.txt <- f.txt staged"}, kChecked)}},
      // git: " D f.txt", "?? F.txt"; then "R  f.txt -> F.txt" once everything is staged.
      {"a rename in letter case only, staged from the marks of a status",
       {write("f.txt", "f\n"), stage({"."}), commit({"f.txt=f\n"}), rename("f.txt", "F.txt"),
        status({"R f F.txt <- f.txt dirty"}), status({"R f F.txt <- f.txt dirty"}, kStagedOnly),
        stage_marked({"."}), status({"R f F.txt <- f.txt staged"}),
        status({"R f F.txt <- f.txt staged"}, kStagedOnly)}},
  };
  for (const UserSequence& sequence : sequences) run_steps(sequence);
}

}  // namespace
}  // namespace vesk::api::repository_testing
