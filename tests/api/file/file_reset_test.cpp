// The file reset through the C interface, in a repository whose current revision is empty: the
// event sequence of a reset, an unknown revision, a path outside the working tree and the purge of
// an untracked file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame/write_shapes.h"
#include "revision/util/temp_dir.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// The parent directories are made first because an ofstream creates a file but not the directories
// above it. The stream is a temporary that closes at the end of its statement, so the bytes are
// written out before the caller goes on to an export. Binary mode keeps line endings as given.
void write_reset_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void make_reset_repository(const std::filesystem::path& root) {
  write_reset_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_reset_file(root / ".vesk" / "instance", std::string(16, '\x17'));
  // Built from counts rather than from a literal, because a literal would end at its first zero
  // byte. The file gets 32 + 16 = 48 bytes.
  write_reset_file(root / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
}

// Collects what one call reports. The callback appends under the mutex, while the tests read the
// fields without it, so read them only after the export has returned.
struct ResetHost {
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::vector<uint32_t> actions;
  std::string result;

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<ResetHost*>(context);
    std::lock_guard lock(host->mutex);
    // Left out so that a test can compare the whole of `types` with a fixed sequence, whatever is
    // logged during the call.
    if (event->type == VESK_EVENT_LOG || event->type == VESK_EVENT_END) return;
    if (event->type == 99) return;  // progress: its number depends on timing
    host->types.push_back(event->type);
    if (event->type == 101) {
      VeskFileResetFileEventData data;
      // Copied into a local struct, so the code does not depend on how the event's byte buffer is
      // aligned.
      std::memcpy(&data, event->data.bytes, sizeof data);
      host->actions.push_back(data.action);
    }
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data;
      std::memcpy(&data, event->data.bytes, sizeof data);
      // The text is taken by pointer and length, without relying on a terminator, and copied so
      // that it can still be printed after the callback. A null pointer leaves `result` empty.
      if (data.result.message.ptr != nullptr) host->result.assign(data.result.message.ptr, data.result.message.len);
    }
  }
  bool saw(uint32_t type) { return std::find(types.begin(), types.end(), type) != types.end(); }
};

class FileResetExports : public ::testing::Test {
 protected:
  void SetUp() override { make_reset_repository(tree.path()); }
  VeskCommonArgs common() {
    VeskCommonArgs record{};
    // Points into the member `root` without copying it, so the record must not outlive the
    // fixture.
    record.repository_path = VeskStringView{root.data(), root.size()};
    record.local = 1;
    return record;
  }
  static VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }
  int32_t reset(ResetHost& host, std::vector<std::string> paths, const std::string& revision, bool purge) {
    // The strings must be in their final place before the views are made, because each view points
    // into an element of `held`. Both vectors are members and are replaced by the next call.
    held = std::move(paths);
    views.clear();
    for (const std::string& path : held) views.push_back(view(path));
    const VeskCommonArgs record = common();
    VeskFileResetArgs args{};
    args.paths.data = views.data();
    args.paths.len = views.size();
    args.revision = view(revision);
    args.purge = purge ? 1 : 0;
    return vesk_file_reset(&record, &args, &host, &ResetHost::callback);
  }

  revision::testing::TempDir tree;
  // Declared after `tree`, which its initializer reads; members are initialized in declaration
  // order.
  std::string root = tree.path().string();
  std::vector<std::string> held;
  std::vector<VeskStringView> views;
};

TEST_F(FileResetExports, TakesTheWriteToken) { EXPECT_TRUE(takes_write_token(common(), VeskFileResetArgs{})); }

TEST_F(FileResetExports, AnEmptyListBeginsEndsAndSucceeds) {
  ResetHost host;
  EXPECT_EQ(reset(host, {}, "", false), 0) << host.result;
  // With no paths the begin and end events still arrive, and no 101 event stands between them.
  EXPECT_EQ(host.types, (std::vector<uint32_t>{98, 100, VESK_EVENT_RESULT}));
}

TEST_F(FileResetExports, AnUnknownRevisionFailsBeforeTheBegin) {
  ResetHost host;
  // A real path is passed, so the failure comes from the revision and not from an empty list.
  EXPECT_EQ(reset(host, {root}, "no-such-revision", false), 33) << host.result;
  EXPECT_FALSE(host.saw(98));
}

TEST_F(FileResetExports, APathOutsideTheTreeIsReportedAndSkipped) {
  revision::testing::TempDir outside;
  ResetHost host;
  EXPECT_EQ(reset(host, {(outside.path() / "x").string()}, "", false), 0) << host.result;
  // The outside path produces event 130, yet the call runs on to event 100 and returns 0: such a
  // path does not fail the reset.
  EXPECT_TRUE(host.saw(130));
  EXPECT_TRUE(host.saw(100));
}

TEST_F(FileResetExports, AnUntrackedFileGoesOnlyWithPurge) {
  const std::filesystem::path loose = tree.path() / "loose.txt";
  write_reset_file(loose, "x");
  ResetHost keep;
  // The same file goes through both calls. The first must leave it on disk, otherwise the second
  // would have nothing to remove.
  EXPECT_EQ(reset(keep, {loose.string()}, "", false), 0) << keep.result;
  EXPECT_TRUE(std::filesystem::exists(loose));
  ResetHost purge;
  EXPECT_EQ(reset(purge, {loose.string()}, "", true), 0) << purge.result;
  EXPECT_FALSE(std::filesystem::exists(loose));
  // The braces make a list with the single element 2, not two zeros, so exactly one file event is
  // expected.
  EXPECT_EQ(purge.actions, std::vector<uint32_t>{2});
}

}  // namespace
}  // namespace vesk::api::testing

namespace vesk::api::testing {
namespace {

TEST_F(FileResetExports, LastMergedTakesTheWriteTokenAndNeedsABranch) {
  EXPECT_TRUE(takes_write_token(common(), VeskFileResetToLastMergedArgs{}));
  const VeskCommonArgs record = common();
  ResetHost host;
  VeskFileResetToLastMergedArgs args{};
  EXPECT_EQ(vesk_file_reset_to_last_merged(&record, &args, &host, &ResetHost::callback), 34) << host.result;
  // Neither the begin nor the end event may appear: the refusal with 34 comes before either of
  // them.
  EXPECT_FALSE(host.saw(98));
  EXPECT_FALSE(host.saw(100));
}

}  // namespace
}  // namespace vesk::api::testing
