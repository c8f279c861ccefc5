// The everyday road through the exports on a real working tree: change files, ask for the status,
// stage everything, commit, and read the committed files back (their bytes and their modes). Each
// sequence's expected answers are those git gives for the same steps (`git status --porcelain -uall`
// for the status, with a change of kind read as a modification, and the blobs and modes git commits:
// 100644 or 100755), apart from the entries of new directories, which git does not show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"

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

// A working copy of an offline repository, and the calls of the road on it.
class Road {
 public:
  Road() {
    common_ = common_for(root_);
    common_.offline = 1;
    const std::string url = "project";
    VeskRepositoryCreateArgs create{};
    create.repository_url = view(url);
    Host created;
    EXPECT_EQ(vesk_repository_create(&common_, &create, &created, &Host::callback), 0) << created.result_text();
  }

  fs::path at(const std::string& path) const { return tree_.path() / path; }

  void write(const std::string& path, const std::string& bytes) const {
    fs::create_directories(at(path).parent_path());
    std::ofstream(at(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  void set_executable(const std::string& path, bool executable) const {
    const fs::perms bits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(at(path), bits, executable ? fs::perm_options::add : fs::perm_options::remove);
  }
  void remove(const std::string& path) const { fs::remove_all(at(path)); }
  void rename(const std::string& from, const std::string& to) const { fs::rename(at(from), at(to)); }

  // The working tree's files as git would stage them.
  void commit_all(const Tree& files, const std::string& message = "base") {
    for (const auto& [path, file] : files) {
      write(path, file.bytes);
      set_executable(path, file.mode == kExecutable);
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
    Host seen;
    EXPECT_EQ(vesk_repository_status(&common_, &args, &seen, &Host::callback), 0) << seen.result_text();
    std::vector<std::string> lines;
    for (const SeenEvent& event : seen.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES)) {
      VeskRepositoryStatusChangeEventData change;
      std::memcpy(&change, event.event.data.bytes, sizeof change);
      if (change.kind != VESK_STATUS_KIND_FILE) continue;
      std::string line = std::string(1, "MADRC"[std::min<uint32_t>(change.action, 4)]) + " " + event.texts[0];
      if (change.staged) line += " staged";
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  }

  int32_t stage(const std::vector<std::string>& paths, bool scan = true) {
    std::vector<std::string> full;
    for (const std::string& path : paths) full.push_back(at(path).string());
    std::vector<VeskStringView> views;
    for (const std::string& path : full) views.push_back(view(path));
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.scan = scan ? 1 : 0;
    Host staged;
    const int32_t code = vesk_file_stage(&common_, &args, &staged, &Host::callback);
    EXPECT_EQ(code, 0) << staged.result_text();
    return code;
  }
  int32_t stage_all() { return stage({"."}); }

  int32_t commit(const std::string& message) {
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    Host committed;
    const int32_t code = vesk_revision_commit(&common_, &args, &committed, &Host::callback);
    last_result_ = committed.result_text();
    return code;
  }
  const std::string& last_result() const { return last_result_; }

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
  revision::testing::TempDir tree_;
  revision::testing::TempDir outside_;
  std::string root_ = tree_.path().string();
  VeskCommonArgs common_{};
  std::string last_result_;
};

// One sequence: the revision it starts from, the user's changes, what the status reports then (the
// same on every later status), and what the commit of everything holds.
struct Sequence {
  const char* name;
  Tree base;
  std::function<void(const Road&)> change;
  std::vector<std::string> status;
  Tree committed;
  std::vector<std::string> absent;  // paths the new revision holds no file at
  std::vector<std::string> staged = {"."};
  bool stage_scans = true;  // else the stage takes the paths the status marked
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
    ASSERT_EQ(road.stage(sequence.staged, sequence.stage_scans), 0);
    ASSERT_EQ(road.commit("change"), 0) << road.last_result();
    EXPECT_EQ(road.file_status(), std::vector<std::string>{}) << "after the commit";
    for (const auto& [path, file] : sequence.committed) {
      EXPECT_EQ(road.committed(path), std::optional<Committed>(file)) << path;
    }
    for (const std::string& path : sequence.absent) EXPECT_EQ(road.committed(path), std::nullopt) << path;
  }
};

TEST_F(CommittedChanges, EmptyFilesSeenByAStatusAreCommitted) {
  const Sequence sequences[] = {
      {"a new empty file",
       {{"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) { road.write("e.txt", ""); },
       {"A e.txt"},
       {{"e.txt", {kRegular, ""}}, {"keep.txt", {kRegular, "keep"}}},
       {}},
      {"an empty file in a new directory",
       {{"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) { road.write("d/e.txt", ""); },
       {"A d/e.txt"},
       {{"d/e.txt", {kRegular, ""}}},
       {}},
      {"a renamed empty file",
       {{"e.txt", {kRegular, ""}}, {"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) { road.rename("e.txt", "f.txt"); },
       {"A f.txt", "D e.txt"},
       {{"f.txt", {kRegular, ""}}},
       {"e.txt"}},
      {"an empty executable file",
       {{"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) {
         road.write("run.sh", "");
         road.set_executable("run.sh", true);
       },
       {"A run.sh"},
       {{"run.sh", {kExecutable, ""}}},
       {}},
      {"a new empty file staged by name",
       {{"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) { road.write("e.txt", ""); },
       {"A e.txt"},
       {{"e.txt", {kRegular, ""}}},
       {},
       {"e.txt"}},
      {"empty files staged from the status's marks",
       {{"keep.txt", {kRegular, "keep"}}},
       [](const Road& road) {
         road.write("e.txt", "");
         road.write("d/e.txt", "");
       },
       {"A d/e.txt", "A e.txt"},
       {{"e.txt", {kRegular, ""}}, {"d/e.txt", {kRegular, ""}}},
       {},
       {"."},
       false},
  };
  for (const Sequence& sequence : sequences) walk(sequence);
}

}  // namespace
}  // namespace vesk::api::committed_changes_testing
