// The check for a repository directory that every repository operation makes first: without one the
// call ends with code 45 and exactly the final result and the end event, before the blocking export
// returns; with one (".zub" when it is a directory, else ".vesk") the operation body runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "capi/frame_host.h"
#include "capi/operation_cases.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

// Drives repository operations against paths with and without a repository directory and tells the
// outcomes apart by code. A 45 means the check stopped the call, while a -1 means the check passed
// and the operation itself failed on the bare test repository. The tests vary the form of the
// call, the directory layout, the spelling of the path, null arguments and the lifetime of the
// caller's records. The fixture keeps service mode off, since that would end the calls before the
// check.
class RepositoryCheck : public ::testing::Test {
 protected:
  ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
  TempDir temp_;
};

TEST_F(RepositoryCheck, MissingRepositoryEndsWithCode45InBothForms) {
  const auto missing = temp_.path() / "missing";
  for (const auto& operation : vesk_test::repository_operations()) {
    for (bool blocking : {true, false}) {
      const std::string name = operation.name + (blocking ? "" : "_async");
      Recorder recorder;
      Common common(missing.string());
      if (blocking) {
        EXPECT_EQ(operation.blocking(common.get(), recorder.context(), Recorder::callback()), 45) << name;
        // The blocking form is not waited for: the end event must already be there when the call
        // returns.
        EXPECT_TRUE(recorder.end_seen()) << name << ": returned before the end event";
      } else {
        operation.async(common.get(), recorder.context(), Recorder::callback());
        ASSERT_TRUE(recorder.wait_for_end()) << name;
      }
      ASSERT_EQ(recorder.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << name;
      const size_t result = *recorder.find(VESK_EVENT_RESULT);
      EXPECT_EQ(recorder.value(result), 45) << name;
      EXPECT_EQ(recorder.text(result), "Repository not found: " + missing.string()) << name;
      EXPECT_EQ(recorder.trace_length(result), 1u) << name;
      EXPECT_EQ(recorder.first_trace_file(result), "src/api/frame/call_runner.cpp") << name;
      // This holds for the blocking form too: its callbacks run on another thread while the host's
      // thread is inside the call.
      EXPECT_FALSE(recorder.ran_on_host_thread()) << name;
    }
  }
}

// One arrangement of entries below a fresh root, and the code the call must return for it.
struct Layout {
  const char* name;
  std::vector<const char*> directories;
  std::vector<const char*> files;
  int32_t expected;
};

// The kind of entry matters as well as its name. A plain file called .zub does not count, so alone
// it gives 45, but it does not hide a .vesk directory beside it, which gives -1.
TEST_F(RepositoryCheck, RepositoryDirectoryLayouts) {
  const std::vector<Layout> layouts = {
      {"nothing", {}, {}, 45},
      {".vesk directory", {".vesk"}, {}, -1},
      {".zub directory", {".zub"}, {}, -1},
      {"both directories", {".zub", ".vesk"}, {}, -1},
      {".zub file is not a repository directory", {}, {".zub"}, 45},
      {".zub file beside a .vesk directory", {".vesk"}, {".zub"}, -1},
      {".vesk file is not a repository directory", {}, {".vesk"}, 45},
      {"other directory", {"vesk"}, {}, 45},
  };
  int index = 0;
  for (const auto& layout : layouts) {
    const auto root = temp_.path() / std::to_string(index++);
    // The root exists even for the empty layout, so its 45 comes from what the root lacks and not
    // from a missing root.
    std::filesystem::create_directories(root);
    for (const char* directory : layout.directories) std::filesystem::create_directories(root / directory);
    for (const char* file : layout.files) std::ofstream(root / file).put('x');
    Recorder recorder;
    Common common(root.string());
    VeskRevisionMetadataClearArgs args{};
    EXPECT_EQ(vesk_revision_metadata_clear(common.get(), &args, recorder.context(), Recorder::callback()), layout.expected)
        << layout.name;
    // The operation's own failure has the bare text, while the check adds a colon and the path.
    // Comparing the whole text shows that the body was reached.
    if (layout.expected == -1) {
      EXPECT_EQ(recorder.text(*recorder.find(VESK_EVENT_RESULT)), "Repository not found")
          << layout.name;
    }
  }
}

// The path is resolved against the working directory and cleaned up as text: elsewhere/../missing/
// becomes base/missing although elsewhere does not exist. The repo/sub case also shows that parent
// directories are not searched, since repo above it is a repository and the code is still 45.
TEST_F(RepositoryCheck, PathIsMadeAbsoluteAndNormalBeforeTheCheck) {
  vesk_test::make_repository(temp_.path() / "repo");
  std::filesystem::create_directories(temp_.path() / "repo" / "sub");
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back at the end of the test,
  // before the fixture's directory goes away.
  std::filesystem::current_path(temp_.path());
  struct Case {
    std::string given;
    int32_t expected;
    std::string message;
  };
  const std::string base = temp_.path().string();
  const std::vector<Case> cases = {
      {"repo", -1, "Repository not found"},
      {"./repo/", -1, "Repository not found"},
      {"repo/sub/..", -1, "Repository not found"},
      {"repo/sub", 45, "Repository not found: " + base + "/repo/sub"},
      {"elsewhere/../missing/", 45, "Repository not found: " + base + "/missing"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    Common common(c.given);
    VeskRevisionMetadataClearArgs args{};
    EXPECT_EQ(vesk_revision_metadata_clear(common.get(), &args, recorder.context(), Recorder::callback()), c.expected)
        << "'" << c.given << "'";
    EXPECT_EQ(recorder.text(*recorder.find(VESK_EVENT_RESULT)), c.message) << "'" << c.given << "'";
  }
  std::filesystem::current_path(previous);
}

// Without a callback the return code is all the host gets, so it must still separate a missing
// repository (45) from a failing operation (-1).
TEST_F(RepositoryCheck, NullCallbackGivesTheSameCodes) {
  const auto repository = vesk_test::make_repository(temp_.path() / "repo");
  struct Case {
    std::filesystem::path path;
    int32_t expected;
  };
  for (const auto& c : std::vector<Case>{{temp_.path() / "missing", 45}, {repository, -1}}) {
    for (const auto& operation : vesk_test::repository_operations()) {
      Common common(c.path.string());
      EXPECT_EQ(operation.blocking(common.get(), nullptr, nullptr), c.expected) << operation.name << " " << c.path;
    }
  }
}

// A null common record means an empty path, which stands for the working directory. The same call
// therefore gives 45 while that directory is bare and -1 once a repository has been made in it.
TEST_F(RepositoryCheck, NullRecordsAreReadAsEmpty) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  EXPECT_EQ(vesk_revision_metadata_clear(nullptr, nullptr, nullptr, nullptr), 45);
  vesk_test::make_repository(temp_.path());
  Recorder recorder;
  EXPECT_EQ(vesk_revision_metadata_clear(nullptr, nullptr, recorder.context(), Recorder::callback()), -1);
  std::filesystem::current_path(previous);
}

TEST_F(RepositoryCheck, CallerRecordsMayBeFreedAsSoonAsTheAsyncExportReturns) {
  const auto repository = vesk_test::make_repository(temp_.path() / "repo");
  VeskLogConfig config{};
  // Sets up logging so that the call's argument record reaches the recorder, where the loop below
  // reads back what the operation received.
  vesk_log_configure(&config);
  Recorder recorder;
  auto path = std::make_unique<std::string>(repository.string());
  auto paths = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"a.txt", "dir/b.txt"});
  {
    auto common = std::make_unique<VeskCommonArgs>();
    common->repository_path = vesk_test::view_of(*path);
    auto views = std::make_unique<std::vector<VeskStringView>>();
    for (const auto& entry : *paths) views->push_back(vesk_test::view_of(entry));
    auto args = std::make_unique<VeskBranchMergeResolveArgs>();
    args->paths = VeskStringViewArray{views->data(), views->size()};
    vesk_branch_merge_resolve_async(common.get(), args.get(), recorder.context(), Recorder::callback());
    // Freed memory often keeps its old bytes, so the records and texts are overwritten first. A
    // late read would then show up as # characters or a wrong path. The records and the view array
    // are freed at the end of this block, possibly while the call is still running.
    std::memset(common.get(), 0xAB, sizeof(VeskCommonArgs));
    std::memset(args.get(), 0xCD, sizeof(VeskBranchMergeResolveArgs));
    for (auto& entry : *paths) std::fill(entry.begin(), entry.end(), '#');
    std::fill(path->begin(), path->end(), '#');
  }
  ASSERT_TRUE(recorder.wait_for_end());
  // A -1 shows that the repository path was taken over in time; a path of # characters would have
  // ended in 45.
  EXPECT_EQ(recorder.value(*recorder.find(VESK_EVENT_RESULT)), -1);
  // Without this flag the test would pass if no argument message arrived and the checks in the
  // loop never ran.
  bool arguments_seen = false;
  for (const auto& message : recorder.log_messages()) {
    if (message.rfind("Command arguments: ", 0) != 0) continue;
    arguments_seen = true;
    EXPECT_NE(message.find("a.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("dir/b.txt"), std::string::npos) << message;
    EXPECT_EQ(message.find('#'), std::string::npos) << message;
  }
  EXPECT_TRUE(arguments_seen);
}

}  // namespace
