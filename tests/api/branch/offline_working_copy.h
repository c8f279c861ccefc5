// A working copy created offline through the exports in a temporary directory, driven as a user
// drives it: files written and removed by the test, everything staged and committed, branches made,
// switched and reset, merges, syncs and reverts. Its tree can be read back whole, entry by entry
// with each file's bytes and mode, to show that a call changed exactly what it should.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "api/support/c_view.h"
#include "api/support/event_host.h"
#include "api/support/status_change_host.h"
#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {

// What a call returned: its code and the text of its result.
struct CallOutcome {
  int32_t code = -1;
  std::string text;
};

inline std::ostream& operator<<(std::ostream& out, const CallOutcome& outcome) {
  return out << outcome.code << " \"" << outcome.text << "\"";
}

struct SwitchMode {
  bool reset = false;
  bool force = false;
  bool bare = false;  // the working tree is left as it is
};

class OfflineWorkingCopy {
 public:
  // Every entry below the root except the repository directory: "d" for a directory, "l:" and the
  // target for a symbolic link, "f:" (or "x:" when executable) and the bytes for a file.
  using Tree = std::map<std::string, std::string>;

  // The tree that holds exactly `files` (path to bytes), with the directories above them.
  static Tree tree_holding(const std::map<std::string, std::string>& files) {
    Tree tree;
    for (const auto& [path, bytes] : files) {
      tree[path] = "f:" + bytes;
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        tree[path.substr(0, slash)] = "d";
      }
    }
    return tree;
  }

  OfflineWorkingCopy() {
    VeskRepositoryCreateArgs args{};
    const std::string url = "project";
    args.repository_url = view(url);
    WorkingCopyHost host;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_repository_create(&record, &args, &host, &WorkingCopyHost::callback), 0) << host.result_text();
  }

  const std::filesystem::path& root() const { return tree_.path(); }
  // The revision the last call other than `commit` made (a revert's, a merge's), in hexadecimal.
  const std::string& last_revision() const { return last_revision_; }

  void write(const std::string& path, const std::string& bytes) const {
    const std::filesystem::path file = root() / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  void make_dir(const std::string& path) const { std::filesystem::create_directories(root() / path); }
  void set_executable(const std::string& path, bool executable) const {
    constexpr auto kExecute = std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                              std::filesystem::perms::others_exec;
    std::filesystem::permissions(root() / path, kExecute,
                                 executable ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
  }
  void remove(const std::string& path) const { std::filesystem::remove_all(root() / path); }

  // Stages every change of the scanned working tree.
  void stage_everything() {
    const std::string everything = root().string();
    const VeskStringView paths[] = {view(everything)};
    VeskFileStageArgs stage{};
    stage.paths = VeskStringViewArray{paths, 1};
    stage.scan = 1;
    WorkingCopyHost staging;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_file_stage(&record, &stage, &staging, &WorkingCopyHost::callback), 0) << staging.result_text();
  }

  // Stages everything and commits it; the new revision's address in hexadecimal.
  std::string commit(const std::string& message) {
    stage_everything();
    VeskCommonArgs record = common();
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    WorkingCopyHost committing;
    EXPECT_EQ(vesk_revision_commit(&record, &args, &committing, &WorkingCopyHost::callback), 0)
        << committing.result_text();
    auto made = committing.data_of<VeskRevisionCommitEventData>(VESK_EVENT_REVISION_COMMITTED);
    return made.empty() ? std::string() : hex(made.back().revision.bytes, sizeof made.back().revision.bytes);
  }

  // Commits what is staged already, staging nothing first.
  CallOutcome commit_staged(const std::string& message) {
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return call(vesk_revision_commit, args);
  }

  CallOutcome create_branch(const std::string& name) {
    VeskBranchCreateArgs args{};
    args.branch = view(name);
    return call(vesk_branch_create, args);
  }
  CallOutcome switch_to(const std::string& branch, SwitchMode mode = {}) {
    VeskBranchSwitchArgs args{};
    args.branch = view(branch);
    args.reset = mode.reset ? 1 : 0;
    args.bare = mode.bare ? 1 : 0;
    return call(vesk_branch_switch, args, mode.force);
  }
  // Makes the branch and switches to it; the outcome of the first call that failed, else the switch's.
  CallOutcome branch_off(const std::string& name) {
    CallOutcome created = create_branch(name);
    if (created.code != 0) return created;
    return switch_to(name);
  }
  CallOutcome merge(const std::string& branch, const std::string& message = "merge") {
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.message = view(message);
    return call(vesk_branch_merge_start, args);
  }
  CallOutcome sync(const std::string& revision, bool reset = false) {
    VeskRevisionSyncArgs args{};
    args.revision = view(revision);
    args.reset = reset ? 1 : 0;
    return call(vesk_revision_sync, args);
  }
  CallOutcome reset_branch(const std::string& revision, const std::string& branch = "main") {
    const VeskBranchResetArgs args{view(revision), view(branch)};
    return call(vesk_branch_reset, args);
  }
  CallOutcome revert(const std::string& revision, const std::string& message = "revert", bool no_commit = false) {
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    args.no_commit = no_commit ? 1 : 0;
    return call(vesk_revision_revert, args);
  }
  CallOutcome abort_revert() {
    const VeskRevisionRevertAbortArgs args{};
    return call(vesk_revision_revert_abort, args);
  }
  CallOutcome abort_merge() {
    const VeskBranchMergeAbortArgs args{};
    return call(vesk_branch_merge_abort, args);
  }
  CallOutcome resolve_merge(const std::string& path) {
    return resolve_one<VeskBranchMergeResolveArgs>(vesk_branch_merge_resolve, path);
  }
  CallOutcome resolve_merge_theirs(const std::string& path) {
    return resolve_one<VeskBranchMergeResolveTheirsArgs>(vesk_branch_merge_resolve_theirs, path);
  }
  // A resolution export called for the one working-tree `path`.
  template <class Args, class Export>
  CallOutcome resolve_one(Export resolve, const std::string& path) {
    const std::string absolute = (root() / path).string();
    const VeskStringView paths[] = {view(absolute)};
    Args args{};
    args.paths = VeskStringViewArray{paths, 1};
    return call(resolve, args);
  }

  // The latest revision of the branch's local record, in hexadecimal; empty when there is none.
  std::string branch_head(const std::string& branch) {
    const VeskBranchInfoArgs args{view(branch)};
    WorkingCopyHost host;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_branch_info(&record, &args, &host, &WorkingCopyHost::callback), 0) << host.result_text();
    auto info = host.data_of<VeskBranchInfoEventData>(VESK_EVENT_BRANCH_INFO);
    return info.empty() ? std::string() : hex(info.back().local_latest, sizeof info.back().local_latest);
  }

  // The paths a status of the scanned working tree reports as changed (with `staged`, the staged
  // ones as well).
  std::vector<std::string> changed_paths(bool staged = false) {
    VeskRepositoryStatusArgs args{};
    args.scan = 1;
    args.staged = staged ? 1 : 0;
    WorkingCopyHost host;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_repository_status(&record, &args, &host, &WorkingCopyHost::callback), 0) << host.result_text();
    return host.texts_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES);
  }

  // The paths a status from the marks reports, without a scan of its own.
  std::vector<std::string> marked_paths() {
    VeskRepositoryStatusArgs args{};
    args.staged = 1;
    WorkingCopyHost host;
    VeskCommonArgs record = common();
    EXPECT_EQ(vesk_repository_status(&record, &args, &host, &WorkingCopyHost::callback), 0) << host.result_text();
    return host.texts_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES);
  }

  Tree tree() const {
    Tree entries;
    for (auto it = std::filesystem::recursive_directory_iterator(root()); it != std::filesystem::end(it); ++it) {
      // Lexically: `relative` would follow a symbolic link and name the entry after its target.
      const std::string path = it->path().lexically_relative(root()).generic_string();
      if (path == ".vesk") {
        it.disable_recursion_pending();
        continue;
      }
      entries[path] = entry_of(it->path());
    }
    return entries;
  }

 private:
  VeskCommonArgs common() const {
    VeskCommonArgs record{};
    record.repository_path = view(root_text_);
    record.offline = 1;
    return record;
  }

  template <class Args>
  CallOutcome call(int32_t (*entry)(const VeskCommonArgs*, const Args*, void*, VeskCallback), const Args& args,
                   bool force = false) {
    WorkingCopyHost host;
    VeskCommonArgs record = common();
    record.skip_filters = force ? 1 : 0;
    const int32_t code = entry(&record, &args, &host, &WorkingCopyHost::callback);
    auto made = host.data_of<VeskRevisionCommitEventData>(VESK_EVENT_REVISION_COMMITTED);
    if (!made.empty()) last_revision_ = hex(made.back().revision.bytes, sizeof made.back().revision.bytes);
    return CallOutcome{code, host.result_text()};
  }

  static std::string entry_of(const std::filesystem::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) return "?";
    if (S_ISLNK(metadata.st_mode)) return "l:" + std::filesystem::read_symlink(path).string();
    if (S_ISDIR(metadata.st_mode)) return "d";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return ((metadata.st_mode & S_IXUSR) != 0 ? "x:" : "f:") + bytes;
  }

  static std::string hex(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
      out.push_back(kDigits[bytes[i] >> 4]);
      out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
  }

  revision::testing::TempDir tree_;
  std::string last_revision_;
  std::string root_text_ = tree_.path().string();
};

}  // namespace vesk::api::testing
