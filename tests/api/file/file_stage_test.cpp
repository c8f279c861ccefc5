// The stage export on a repository on disk: the staged files are reported, the counts and the stored
// staged state reach the caller, a second call finds nothing left to stage, paths outside the
// working tree are reported and skipped, and the case policy of the call decides a case-only rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working tree on the empty state of a repository without branches.
void make_repository(const std::filesystem::path& root) {
  write_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_file(root / ".vesk" / "instance", std::string(16, '\x17'));
  write_file(root / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
}

struct Staged {
  std::string path;
  std::string source;
  uint32_t action;
  friend bool operator==(const Staged&, const Staged&) = default;
};

struct Host {
  std::mutex mutex;
  std::vector<uint32_t> types;  // without logs, progress ticks and staged files
  std::vector<Staged> staged;
  std::vector<std::string> ignored;
  VeskFileStageProgressEventData finished{};
  VeskFileStageEndEventData stored{};
  uint64_t given = 0;
  std::string result;

  static std::string text(const VeskCString& value) {
    return value.ptr == nullptr ? std::string() : std::string(value.ptr, value.len);
  }

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    std::lock_guard lock(host->mutex);
    switch (event->type) {
      case VESK_EVENT_LOG:
      case VESK_EVENT_END:
      case VESK_EVENT_FILE_STAGE_FIRST + 1:
        return;
      case VESK_EVENT_FILE_STAGE_NODE: {
        VeskStageNodeEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->staged.push_back(Staged{text(data.path), text(data.source), data.action});
        return;
      }
      case VESK_EVENT_FILE_STAGE_FIRST:
        std::memcpy(&host->given, event->data.bytes, sizeof host->given);
        break;
      case VESK_EVENT_FILE_STAGE_FIRST + 2:
        std::memcpy(&host->finished, event->data.bytes, sizeof host->finished);
        break;
      case VESK_EVENT_FILE_STAGE_LAST:
        std::memcpy(&host->stored, event->data.bytes, sizeof host->stored);
        break;
      case VESK_EVENT_PATH_CHANGED: {
        VeskPathEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->ignored.push_back(text(data.path));
        break;
      }
      case VESK_EVENT_RESULT: {
        VeskResultEventData data;
        std::memcpy(&data, event->data.bytes, sizeof data);
        host->result = text(data.result.message);
        break;
      }
      default:
        break;
    }
    host->types.push_back(event->type);
  }
};

class FileStage : public ::testing::Test {
 protected:
  void SetUp() override { make_repository(tree.path()); }

  int32_t stage(Host& host, std::vector<std::string> paths, uint32_t case_change = 0, uint8_t scan = 1) {
    VeskCommonArgs common{};
    common.repository_path = VeskStringView{root.data(), root.size()};
    common.local = 1;
    std::vector<VeskStringView> views;
    for (const std::string& path : paths) views.push_back(VeskStringView{path.data(), path.size()});
    VeskFileStageArgs args{};
    args.paths = VeskStringViewArray{views.data(), views.size()};
    args.case_change = case_change;
    args.scan = scan;
    return vesk_file_stage(&common, &args, &host, &Host::callback);
  }

  revision::testing::TempDir tree;
  std::string root = tree.path().string();
};

constexpr uint32_t kBegin = VESK_EVENT_FILE_STAGE_FIRST;
constexpr uint32_t kFinished = VESK_EVENT_FILE_STAGE_FIRST + 2;
constexpr uint32_t kStored = VESK_EVENT_FILE_STAGE_LAST;

TEST_F(FileStage, StagesNewFilesStoresTheStateAndFindsNothingTheSecondTime) {
  write_file(tree.path() / "a.txt", "alpha");
  write_file(tree.path() / "dir" / "b.txt", "beta");
  Host first;
  ASSERT_EQ(stage(first, {root}), 0) << first.result;
  EXPECT_EQ(first.types, (std::vector<uint32_t>{kBegin, kFinished, kStored, VESK_EVENT_RESULT}));
  EXPECT_EQ(first.given, 1u);
  EXPECT_EQ(first.finished.files_added, 2u);
  EXPECT_EQ(first.finished.directories_added, 1u);
  EXPECT_EQ(first.finished.total, 3u);
  EXPECT_EQ(first.stored.repository_id.bytes[0], 0x42);
  EXPECT_NE(std::vector<uint8_t>(first.stored.staged_state.bytes, first.stored.staged_state.bytes + 32),
            std::vector<uint8_t>(32, 0));
  EXPECT_EQ(first.staged.size(), 2u);

  Host second;
  ASSERT_EQ(stage(second, {root}), 0) << second.result;
  EXPECT_EQ(second.types, (std::vector<uint32_t>{kBegin, kFinished, VESK_EVENT_RESULT}));
  EXPECT_TRUE(second.staged.empty());
  EXPECT_EQ(second.finished.total, 0u);
}

TEST_F(FileStage, WithoutScanOnlyDirtyNodesAreStaged) {
  write_file(tree.path() / "new.txt", "new");
  Host host;
  ASSERT_EQ(stage(host, {root}, 0, 0), 0) << host.result;
  EXPECT_EQ(host.types, (std::vector<uint32_t>{kBegin, kFinished, VESK_EVENT_RESULT}));
  EXPECT_TRUE(host.staged.empty());
}

TEST_F(FileStage, APathOutsideTheWorkingTreeIsReportedAndSkipped) {
  write_file(tree.path() / "in.txt", "in");
  revision::testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "out.txt").string();
  const std::string inside = (tree.path() / "in.txt").string();
  Host host;
  ASSERT_EQ(stage(host, {outside, inside}), 0) << host.result;
  EXPECT_EQ(host.given, 2u);
  EXPECT_EQ(host.ignored, std::vector<std::string>{outside});
  EXPECT_EQ(host.staged, (std::vector<Staged>{{"in.txt", "", 1}}));
}

TEST_F(FileStage, TheCasePolicyDecidesACaseOnlyRename) {
  write_file(tree.path() / "Readme.txt", "text");
  Host added;
  ASSERT_EQ(stage(added, {root}), 0) << added.result;
  std::filesystem::rename(tree.path() / "Readme.txt", tree.path() / "README.txt");

  for (uint32_t refused_policy : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(refused_policy);
    Host host;
    EXPECT_NE(stage(host, {root}, refused_policy), 0);
    EXPECT_EQ(host.result, "A name case mismatch was detected");
    EXPECT_EQ(host.types.back(), VESK_EVENT_RESULT);
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), kStored), 0);
  }

  Host renamed;
  ASSERT_EQ(stage(renamed, {root}, VESK_CASE_CHANGE_RENAME), 0) << renamed.result;
  EXPECT_EQ(renamed.staged, (std::vector<Staged>{{"README.txt", "Readme.txt", 3}}));
  EXPECT_EQ(renamed.finished.files_moved, 1u);
}

}  // namespace
}  // namespace vesk::api::testing
