// The branch exports on a repository on disk: the operation opens the repository of the call (for
// writing where it changes a branch), runs, and the caller gets its events and the final result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// Calls the branch exports on a repository made of three small files in a temporary directory and
// checks return code, event types, result text and trace. The fixture writes those files before
// each test and builds the call record, while Host is passed as the callback's context and copies
// what it needs out of each event. The tests read Host only after the export has returned. Parent
// directories are created on the way, so the repository's folder needs no step of its own.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working tree whose repository holds no branch; the working copy is on the branch 0x33...
void make_repository(const std::filesystem::path& root) {
  write_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_file(root / ".vesk" / "instance", std::string(16, '\x17'));
  // The string is built from counts because a literal would end at its first zero byte: 32 zero
  // bytes, then the 16 bytes of the branch id, 48 in all. Nothing is written about that branch
  // itself, so a listing finds none.
  write_file(root / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
}

struct Host {
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::vector<uint64_t> counts;
  std::string result;
  std::vector<std::string> trace_files;

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    std::lock_guard lock(host->mutex);
    // Log and end events are dropped so that the tests can compare the whole list of types
    // exactly.
    if (event->type == VESK_EVENT_LOG || event->type == VESK_EVENT_END) return;
    host->types.push_back(event->type);
    if (event->type == VESK_EVENT_BRANCH_LIST_END) {
      VeskBranchListEndEventData end;
      // The payload is copied into a typed struct rather than cast, so no alignment of the event's
      // bytes is assumed.
      std::memcpy(&end, event->data.bytes, sizeof end);
      host->counts.push_back(end.count);
    }
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      // A result without a message leaves result empty. The text is copied by length, so Host
      // depends neither on a terminator nor on how long the event's memory lives.
      if (data.result.message.ptr != nullptr) host->result.assign(data.result.message.ptr, data.result.message.len);
      for (size_t i = 0; i < data.result.trace.len; ++i) {
        const VeskCString& file = data.result.trace.data[i].file;
        host->trace_files.emplace_back(file.ptr, file.len);
      }
    }
  }
};

class BranchExports : public ::testing::Test {
 protected:
  void SetUp() override { make_repository(tree.path()); }
  VeskCommonArgs common() {
    VeskCommonArgs record{};
    // The view points into the fixture's root, so the record is good for as long as the fixture
    // exists.
    record.repository_path = VeskStringView{root.data(), root.size()};
    record.local = 1;
    return record;
  }
  // The view does not own its text, so callers pass a named string that outlives the export call.
  static VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

  revision::testing::TempDir tree;
  // Initialised from tree, so it must stay declared after it.
  std::string root = tree.path().string();
};

TEST_F(BranchExports, ARepositoryWithoutBranchesListsAnEmptyGroup) {
  Host host;
  const VeskCommonArgs record = common();
  const VeskBranchListArgs args{0};
  EXPECT_EQ(vesk_branch_list(&record, &args, &host, &Host::callback), 0) << host.result;
  EXPECT_EQ(host.types, (std::vector<uint32_t>{14, 16, VESK_EVENT_RESULT}));
  // A count is recorded only for a list end event, so a single 0 shows that one arrived and
  // reported no branches, which an empty vector would not.
  EXPECT_EQ(host.counts, std::vector<uint64_t>{0});
}

TEST_F(BranchExports, AnUnknownBranchIsReportedByEachOperation) {
  const VeskCommonArgs record = common();
  const std::string nowhere = "nowhere";
  struct Case {
    const char* what;
    std::function<int32_t(Host&)> call;
    int32_t code;
    // Rows that leave this out get no trace check.
    const char* frame = nullptr;  // the source file of the operation's own step in the trace, if any
  } cases[] = {
      {"protect", [&](Host& host) {
         const VeskBranchProtectArgs args{view(nowhere)};
         return vesk_branch_protect(&record, &args, &host, &Host::callback);
       }, 34},
      {"unprotect", [&](Host& host) {
         const VeskBranchUnprotectArgs args{view(nowhere)};
         return vesk_branch_unprotect(&record, &args, &host, &Host::callback);
       }, 34},
      {"archive", [&](Host& host) {
         const VeskBranchArchiveArgs args{view(nowhere)};
         return vesk_branch_archive(&record, &args, &host, &Host::callback);
       }, 34},
      {"info", [&](Host& host) {
         const VeskBranchInfoArgs args{view(nowhere)};
         return vesk_branch_info(&record, &args, &host, &Host::callback);
       }, 13},
      {"diff", [&](Host& host) {
         VeskBranchDiffArgs args{};
         args.source = view(nowhere);
         args.target = view(nowhere);
         return vesk_branch_diff(&record, &args, &host, &Host::callback);
       }, 34},
      {"merge start", [&](Host& host) {
         VeskBranchMergeStartArgs args{};
         args.branch = view(nowhere);
         return vesk_branch_merge_start(&record, &args, &host, &Host::callback);
       }, 34, "src/api/branch/branch_merge_start.cpp"},
      {"merge into", [&](Host& host) {
         VeskBranchMergeIntoArgs args{};
         args.branch = view(nowhere);
         return vesk_branch_merge_into(&record, &args, &host, &Host::callback);
       }, 34, "src/api/branch/branch_merge_into.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new Host, so the exact comparison of types sees that call's events alone.
    Host host;
    EXPECT_EQ(c.call(host), c.code) << host.result;
    // The result is the only event expected: the operation fails before it reports any progress.
    EXPECT_EQ(host.types, std::vector<uint32_t>{VESK_EVENT_RESULT});
    // The branch name is looked for only in the rows that return 34; info returns 13 and is
    // checked by code and events.
    if (c.code == 34) { EXPECT_NE(host.result.find("nowhere"), std::string::npos) << host.result; }
    if (c.frame != nullptr) {
      EXPECT_NE(std::find(host.trace_files.begin(), host.trace_files.end(), c.frame), host.trace_files.end())
          << "the trace names the step that resolved the branch";
    }
  }
}

}  // namespace
}  // namespace vesk::api::testing
