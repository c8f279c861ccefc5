// The everyday road through the exports on a real working tree: change files, ask for the status,
// stage, commit, and read the committed files back (their bytes and their modes). Each sequence's
// expected answers are those git gives for the same steps (`git status --porcelain -uall` for the
// status, and the blobs and modes git commits: 100644 or 100755); the entries of directories, which
// git does not show, are left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"
#include "api/repository/working_copy_steps.h"

namespace vesk::api::committed_changes_testing {
namespace {

namespace fs = std::filesystem;
using repository_testing::common_for;
using repository_testing::Host;
using repository_testing::RepositoryOperationTest;
using repository_testing::SeenEvent;
using repository_testing::view;

constexpr uint32_t kRegular = 0100644;
constexpr uint32_t kExecutable = 0100755;

// What a revision holds at a path, as git would record it.
struct Committed {
  uint32_t mode = kRegular;
  std::string bytes;
  friend bool operator==(const Committed&, const Committed&) = default;
};

using Tree = std::map<std::string, Committed>;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The letter of a change's action (0 modify, 1 add, 2 delete, 3 move, 4 copy).
std::string action_letter(uint32_t action) { return std::string(1, "MADRC"[std::min<uint32_t>(action, 4)]); }

// A working copy of an offline repository, and the calls of the road on it.
class Road : public repository_testing::WorkingCopySteps {
 public:
  fs::path at(const std::string& path) const { return root() / path; }

  void set_executable(const std::string& path, bool executable) const {
    const fs::perms bits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(at(path), bits, executable ? fs::perm_options::add : fs::perm_options::remove);
  }

  // Commits `files`, written an hour ago: the commit leaves time records that vouch for them.
  void commit_all(const Tree& files, const std::string& message = "base") {
    for (const auto& [path, file] : files) {
      write(path, file.bytes);
      set_executable(path, file.mode == kExecutable);
      fs::last_write_time(at(path), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    ASSERT_EQ(stage_all(), 0);
    ASSERT_EQ(commit(message), 0);
  }

  // The file changes a status with a scan reports, one line each: "<M|A|D|R> <path>", then " staged"
  // for a staged one. Directory entries are left out, as git shows none.
  std::vector<std::string> file_status() {
    VeskRepositoryStatusArgs args{};
    args.staged = 1;
    args.scan = 1;
    return file_status(args);
  }

  // The same from the marks the last status left, each marked file checked again.
  std::vector<std::string> marked_status() {
    VeskRepositoryStatusArgs args{};
    args.staged = 1;
    args.check_dirty = 1;
    return file_status(args);
  }

  std::vector<std::string> file_status(const VeskRepositoryStatusArgs& args) {
    Host seen;
    EXPECT_EQ(vesk_repository_status(&common_, &args, &seen, &Host::callback), 0) << seen.result_text();
    std::vector<std::string> lines;
    for (const SeenEvent& event : seen.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES)) {
      VeskRepositoryStatusChangeEventData change;
      std::memcpy(&change, event.event.data.bytes, sizeof change);
      if (change.kind != VESK_STATUS_KIND_FILE) continue;
      std::string line = action_letter(change.action) + " " + event.texts[0];
      if (change.staged) line += " staged";
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  }

  // Stages `paths` and expects it to succeed.
  int32_t stage(const std::vector<std::string>& paths, bool scan = true, uint32_t case_change = 0) {
    const int32_t code = WorkingCopySteps::stage(paths, case_change, scan);
    EXPECT_EQ(code, 0) << last_result();
    return code;
  }
  int32_t stage_all() { return stage({"."}); }

  int32_t unstage(const std::vector<std::string>& paths) {
    std::vector<std::string> full;
    for (const std::string& path : paths) full.push_back(at(path).string());
    std::vector<VeskStringView> views;
    for (const std::string& path : full) views.push_back(view(path));
    const VeskFileUnstageArgs args{VeskStringViewArray{views.data(), views.size()}};
    Host unstaged;
    const int32_t code = vesk_file_unstage(&common_, &args, &unstaged, &Host::callback);
    EXPECT_EQ(code, 0) << unstaged.result_text();
    return code;
  }

  // The files the current revision lists as changed from its parent, one line each: "<M|A|D|R>
  // <path>".
  std::vector<std::string> revision_changes() {
    struct Changes {
      std::mutex mutex;
      std::vector<std::string> lines;
      static void callback(const VeskEvent* event, void* context) {
        if (event->type != VESK_EVENT_REVISION_INFO_CHANGE) return;
        VeskRevisionInfoNodeEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        if (data.is_file == 0 || data.path.ptr == nullptr) return;
        auto* changes = static_cast<Changes*>(context);
        std::lock_guard guard(changes->mutex);
        changes->lines.push_back(action_letter(data.action) + " " + std::string(data.path.ptr, data.path.len));
      }
    } changes;
    VeskRevisionInfoArgs args{};
    args.delta = 1;
    EXPECT_EQ(vesk_revision_info(&common_, &args, &changes, &Changes::callback), 0);
    std::sort(changes.lines.begin(), changes.lines.end());
    return changes.lines;
  }

  // What the current revision holds at `path`: none when it holds no file there. The mode comes
  // from the file information, the bytes from the file write.
  std::optional<Committed> committed(const std::string& path) {
    const std::string full = at(path).string();
    VeskStringView paths[] = {view(full)};
    VeskFileInfoArgs info{};
    info.paths = VeskStringViewArray{paths, 1};
    Host seen;
    EXPECT_EQ(vesk_file_info(&common_, &info, &seen, &Host::callback), 0) << seen.result_text();
    std::optional<VeskFileInfoEventData> found;
    for (const SeenEvent& event : seen.events_of(VESK_EVENT_FILE_INFO)) {
      VeskFileInfoEventData data;
      std::memcpy(&data, event.event.data.bytes, sizeof data);
      if (data.untracked == 0 && data.is_file == 1) found = data;
    }
    if (!found) return std::nullopt;
    const std::string output = (outside_.path() / "written").string();
    fs::remove(output);
    VeskFileWriteArgs write{};
    write.path = view(full);
    write.output = view(output);
    Host written;
    EXPECT_EQ(vesk_file_write(&common_, &write, &written, &Host::callback), 0) << written.result_text();
    struct stat metadata {};
    EXPECT_EQ(::stat(output.c_str(), &metadata), 0) << path;
    // The written copy carries the executable bit of the node, as a checkout does.
    EXPECT_EQ((metadata.st_mode & S_IXUSR) != 0, (found->mode & 1) != 0) << path;
    return Committed{(found->mode & 1) != 0 ? kExecutable : kRegular, bytes_of(output)};
  }

 private:
  revision::testing::TempDir outside_;
};

// One sequence: the revision it starts from, the user's changes, what the status reports then (the
// same on every later status), and what the commit of everything holds.
struct Sequence {
  const char* name = "";
  Tree base{};
  std::function<void(const Road&)> change{};
  std::vector<std::string> status{};  // also what a status from the marks reports
  Tree committed{};
  std::vector<std::string> absent{};  // paths the new revision holds no file at
  std::vector<std::string> staged = {"."};
  bool stage_scans = true;  // else the stage takes the paths the status marked
  std::vector<std::string> changes{};  // the files the new revision lists as changed
  std::vector<std::string> left{};     // what the status reports after the commit
};

class CommittedChanges : public RepositoryOperationTest {
 protected:
  void walk(const Sequence& sequence) {
    SCOPED_TRACE(sequence.name);
    Road road;
    if (!sequence.base.empty()) {
      ASSERT_NO_FATAL_FAILURE(road.commit_all(sequence.base));
    }
    sequence.change(road);
    EXPECT_EQ(road.file_status(), sequence.status);
    EXPECT_EQ(road.file_status(), sequence.status) << "second status";
    EXPECT_EQ(road.marked_status(), sequence.status) << "from the marks";
    ASSERT_EQ(road.stage(sequence.staged, sequence.stage_scans), 0);
    ASSERT_EQ(road.commit("change"), 0) << road.last_result();
    EXPECT_EQ(road.file_status(), sequence.left) << "after the commit";
    EXPECT_EQ(road.revision_changes(), sequence.changes) << "the revision's changes";
    for (const auto& [path, file] : sequence.committed) {
      EXPECT_EQ(road.committed(path), std::optional<Committed>(file)) << path;
    }
    for (const std::string& path : sequence.absent) EXPECT_EQ(road.committed(path), std::nullopt) << path;
  }
};

TEST_F(CommittedChanges, EmptyFilesSeenByAStatusAreCommitted) {
  const Tree keep = {{"keep.txt", {kRegular, "keep"}}};
  const Sequence sequences[] = {
      {.name = "a new empty file",
       .base = keep,
       .change = [](const Road& road) { road.write("e.txt", ""); },
       .status = {"A e.txt"},
       .committed = {{"e.txt", {kRegular, ""}}, {"keep.txt", {kRegular, "keep"}}},
       .changes = {"A e.txt"}},
      {.name = "an empty file in a new directory",
       .base = keep,
       .change = [](const Road& road) { road.write("d/e.txt", ""); },
       .status = {"A d/e.txt"},
       .committed = {{"d/e.txt", {kRegular, ""}}},
       .changes = {"A d/e.txt"}},
      {.name = "a renamed empty file",
       .base = {{"e.txt", {kRegular, ""}}, {"keep.txt", {kRegular, "keep"}}},
       .change = [](const Road& road) { road.rename("e.txt", "f.txt"); },
       .status = {"A f.txt", "D e.txt"},
       .committed = {{"f.txt", {kRegular, ""}}},
       .absent = {"e.txt"},
       .changes = {"A f.txt", "D e.txt"}},
      {.name = "an empty executable file",
       .base = keep,
       .change =
           [](const Road& road) {
             road.write("run.sh", "");
             road.set_executable("run.sh", true);
           },
       .status = {"A run.sh"},
       .committed = {{"run.sh", {kExecutable, ""}}},
       .changes = {"A run.sh"}},
      {.name = "a new empty file staged by name",
       .base = keep,
       .change = [](const Road& road) { road.write("e.txt", ""); },
       .status = {"A e.txt"},
       .committed = {{"e.txt", {kRegular, ""}}},
       .staged = {"e.txt"},
       .changes = {"A e.txt"}},
      {.name = "empty files staged from the status's marks",
       .base = keep,
       .change =
           [](const Road& road) {
             road.write("e.txt", "");
             road.write("d/e.txt", "");
           },
       .status = {"A d/e.txt", "A e.txt"},
       .committed = {{"e.txt", {kRegular, ""}}, {"d/e.txt", {kRegular, ""}}},
       .stage_scans = false,
       .changes = {"A d/e.txt", "A e.txt"}},
  };
  for (const Sequence& sequence : sequences) walk(sequence);
}

// A rename that changes only the letter case of a committed file, seen by a status with a scan: the
// statuses without a scan report the same move, and a stage without a scan, told to rename the
// repository's entry, stages it, edited or not.
TEST_F(CommittedChanges, ACaseOnlyRenameSeenByAStatusIsStagedFromItsMarks) {
  struct Case {
    const char* name;
    std::optional<std::string> edit;
  } cases[] = {{"unchanged", std::nullopt}, {"edited", "new text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.commit_all({{"Readme.txt", {kRegular, "text"}}, {"keep.txt", {kRegular, "keep"}}}));
    road.rename("Readme.txt", "README.txt");
    if (c.edit) road.write("README.txt", *c.edit);
    EXPECT_EQ(road.file_status(), std::vector<std::string>{"R README.txt"});
    VeskRepositoryStatusArgs from_marks{};
    from_marks.staged = 1;
    EXPECT_EQ(road.file_status(from_marks), std::vector<std::string>{"R README.txt"}) << "from the marks";
    EXPECT_EQ(road.marked_status(), std::vector<std::string>{"R README.txt"}) << "from the marks, checked";
    ASSERT_EQ(road.stage({"."}, false, VESK_CASE_CHANGE_RENAME), 0);
    EXPECT_EQ(road.file_status(), std::vector<std::string>{"R README.txt staged"});
  }
}

// An unstaged case-only rename stays a rename for the status without a scan after a commit of another
// file, rather than the deletion of the old spelling.
TEST_F(CommittedChanges, AnUnstagedCaseOnlyRenameOutlivesTheCommitOfAnotherFile) {
  Road road;
  ASSERT_NO_FATAL_FAILURE(road.commit_all({{"Readme.txt", {kRegular, "text"}}, {"keep.txt", {kRegular, "keep"}}}));
  road.rename("Readme.txt", "README.txt");
  road.write("keep.txt", "kept");
  EXPECT_EQ(road.file_status(), (std::vector<std::string>{"M keep.txt", "R README.txt"}));
  ASSERT_EQ(road.stage({"keep.txt"}), 0);
  ASSERT_EQ(road.commit("keep"), 0) << road.last_result();
  VeskRepositoryStatusArgs from_marks{};
  from_marks.staged = 1;
  EXPECT_EQ(road.file_status(from_marks), std::vector<std::string>{"R README.txt"});
  EXPECT_EQ(road.file_status(), std::vector<std::string>{"R README.txt"});
}

TEST_F(CommittedChanges, AChangeOfTheExecutableBitIsAModification) {
  const Sequence sequences[] = {
      {.name = "made executable",
       .base = {{"run.sh", {kRegular, "echo run"}}, {"keep.txt", {kRegular, "keep"}}},
       .change = [](const Road& road) { road.set_executable("run.sh", true); },
       .status = {"M run.sh"},
       .committed = {{"run.sh", {kExecutable, "echo run"}}, {"keep.txt", {kRegular, "keep"}}},
       .changes = {"M run.sh"}},
      {.name = "no longer executable",
       .base = {{"run.sh", {kExecutable, "echo run"}}, {"keep.txt", {kRegular, "keep"}}},
       .change = [](const Road& road) { road.set_executable("run.sh", false); },
       .status = {"M run.sh"},
       .committed = {{"run.sh", {kRegular, "echo run"}}, {"keep.txt", {kRegular, "keep"}}},
       .changes = {"M run.sh"}},
      {.name = "made executable and edited",
       .base = {{"run.sh", {kRegular, "echo run"}}},
       .change =
           [](const Road& road) {
             road.write("run.sh", "echo walk and run");
             road.set_executable("run.sh", true);
           },
       .status = {"M run.sh"},
       .committed = {{"run.sh", {kExecutable, "echo walk and run"}}},
       .changes = {"M run.sh"}},
      {.name = "an empty file made executable",
       .base = {{"empty", {kRegular, ""}}},
       .change = [](const Road& road) { road.set_executable("empty", true); },
       .status = {"M empty"},
       .committed = {{"empty", {kExecutable, ""}}},
       .changes = {"M empty"}},
      {.name = "made executable deep down, one of them staged by name",
       .base = {{"d/e/run.sh", {kRegular, "echo run"}}, {"d/other.sh", {kRegular, "echo other"}}},
       .change =
           [](const Road& road) {
             road.set_executable("d/e/run.sh", true);
             road.set_executable("d/other.sh", true);
           },
       .status = {"M d/e/run.sh", "M d/other.sh"},
       .committed = {{"d/e/run.sh", {kExecutable, "echo run"}}, {"d/other.sh", {kRegular, "echo other"}}},
       .staged = {"d/e/run.sh"},
       .changes = {"M d/e/run.sh"},
       .left = {"M d/other.sh"}},
      {.name = "made executable, staged from the status's marks",
       .base = {{"d/run.sh", {kRegular, "echo run"}}},
       .change = [](const Road& road) { road.set_executable("d/run.sh", true); },
       .status = {"M d/run.sh"},
       .committed = {{"d/run.sh", {kExecutable, "echo run"}}},
       .stage_scans = false,
       .changes = {"M d/run.sh"}},
  };
  for (const Sequence& sequence : sequences) walk(sequence);
}

TEST_F(CommittedChanges, TheFilesOfADirectoryThatReplacedAFileAreListedAndCommitted) {
  const Sequence sequences[] = {
      {.name = "a file replaced by a directory",
       .base = {{"a", {kRegular, "file a"}}, {"keep.txt", {kRegular, "keep"}}},
       .change =
           [](const Road& road) {
             road.remove("a");
             road.write("a/x.txt", "x");
             road.write("a/deeper/y.txt", "y");
           },
       .status = {"A a/deeper/y.txt", "A a/x.txt", "D a"},
       .committed = {{"a/x.txt", {kRegular, "x"}}, {"a/deeper/y.txt", {kRegular, "y"}}, {"keep.txt", {kRegular, "keep"}}},
       .absent = {"a"},
       .changes = {"A a/deeper/y.txt", "A a/x.txt", "D a"}},
      {.name = "a file in a directory replaced by a directory",
       .base = {{"d/a", {kRegular, "file a"}}},
       .change =
           [](const Road& road) {
             road.remove("d/a");
             road.write("d/a/x.sh", "x");
             road.set_executable("d/a/x.sh", true);
             road.write("d/a/empty", "");
           },
       .status = {"A d/a/empty", "A d/a/x.sh", "D d/a"},
       .committed = {{"d/a/x.sh", {kExecutable, "x"}}, {"d/a/empty", {kRegular, ""}}},
       .absent = {"d/a"},
       .stage_scans = false,
       .changes = {"A d/a/empty", "A d/a/x.sh", "D d/a"}},
      {.name = "a file replaced by a directory, another file committed",
       .base = {{"a", {kRegular, "file a"}}, {"keep.txt", {kRegular, "keep"}}},
       .change =
           [](const Road& road) {
             road.remove("a");
             road.write("a/x.txt", "x");
             road.write("keep.txt", "kept");
           },
       .status = {"A a/x.txt", "D a", "M keep.txt"},
       .committed = {{"a", {kRegular, "file a"}}, {"keep.txt", {kRegular, "kept"}}},
       .absent = {"a/x.txt"},
       .staged = {"keep.txt"},
       .changes = {"M keep.txt"},
       .left = {"A a/x.txt", "D a"}},
      {.name = "a file replaced by an empty directory",
       .base = {{"a", {kRegular, "file a"}}, {"keep.txt", {kRegular, "keep"}}},
       .change =
           [](const Road& road) {
             road.remove("a");
             fs::create_directory(road.at("a"));
           },
       .status = {"D a"},
       .committed = {{"keep.txt", {kRegular, "keep"}}},
       .absent = {"a"},
       .changes = {"D a"}},
  };
  for (const Sequence& sequence : sequences) walk(sequence);
}

// Staged, a change of the executable bit is the staged state's: the working file matches it. Unstaged
// again, it stays a change of the working tree, as a change of content does.
TEST_F(CommittedChanges, AStagedChangeOfTheExecutableBitIsTheStagedStatesUntilUnstaged) {
  for (const bool unstaged : {false, true}) {
    SCOPED_TRACE(unstaged ? "unstaged" : "staged");
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.commit_all({{"run.sh", {kRegular, "echo run"}}}));
    road.set_executable("run.sh", true);
    ASSERT_EQ(road.file_status(), std::vector<std::string>{"M run.sh"});
    ASSERT_EQ(road.stage_all(), 0);
    if (!unstaged) {
      EXPECT_EQ(road.file_status(), std::vector<std::string>{"M run.sh staged"});
      continue;
    }
    ASSERT_EQ(road.unstage({"run.sh"}), 0);
    EXPECT_EQ(road.marked_status(), std::vector<std::string>{"M run.sh"});
    EXPECT_EQ(road.file_status(), std::vector<std::string>{"M run.sh"});
  }
}

// The commit stores each staged file as the working tree holds it then, and the revision lists a file
// as changed only where that differs from the parent revision: a staged file put back to its
// committed bytes and mode before the commit is not a change.
TEST_F(CommittedChanges, AStagedFilePutBackBeforeTheCommitIsNoChangeOfTheRevision) {
  const Committed base = {kRegular, "echo run"};
  struct PutBack {
    const char* name;
    std::function<void(const Road&)> change;
    std::function<void(const Road&)> then;  // after the stage, before the commit
    std::vector<std::string> changes;
    Committed committed;
  };
  const auto edit = [](std::string bytes) { return [bytes](const Road& road) { road.write("run.sh", bytes); }; };
  const auto executable = [](bool set) { return [set](const Road& road) { road.set_executable("run.sh", set); }; };
  const auto both = [](std::function<void(const Road&)> first, std::function<void(const Road&)> second) {
    return [first, second](const Road& road) {
      first(road);
      second(road);
    };
  };
  const PutBack cases[] = {
      {"an edit put back", edit("echo walk"), edit("echo run"), {"M other.txt"}, base},
      {"the executable bit put back", executable(true), executable(false), {"M other.txt"}, base},
      {"an edit and the executable bit put back", both(edit("echo walk"), executable(true)),
       both(edit("echo run"), executable(false)), {"M other.txt"}, base},
      {"an edit put back, the executable bit kept", both(edit("echo walk"), executable(true)), edit("echo run"),
       {"M other.txt", "M run.sh"}, {kExecutable, "echo run"}},
      {"an edit changed again", edit("echo walk"), edit("echo jog"), {"M other.txt", "M run.sh"},
       {kRegular, "echo jog"}},
  };
  for (const PutBack& put_back : cases) {
    SCOPED_TRACE(put_back.name);
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.commit_all({{"run.sh", base}, {"other.txt", {kRegular, "other"}}}));
    put_back.change(road);
    road.write("other.txt", "other changed");
    ASSERT_EQ(road.stage_all(), 0);
    put_back.then(road);
    ASSERT_EQ(road.commit("change"), 0) << road.last_result();
    EXPECT_EQ(road.revision_changes(), put_back.changes);
    EXPECT_EQ(road.committed("run.sh"), std::optional<Committed>(put_back.committed));
    EXPECT_EQ(road.file_status(), std::vector<std::string>{}) << "after the commit";
  }
}

}  // namespace
}  // namespace vesk::api::committed_changes_testing
