// The branch create, push and reset exports on a repository on disk that has no revision and no
// server: each refuses with its own result, and only the result event reaches the caller.
#include <gtest/gtest.h>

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

// Calls the exported C functions just as an outside caller would, with plain argument records and
// a callback, on a repository written to a temporary directory. PublishingHost is the context
// pointer: its callback collects event types and the result text, which the tests read after the
// export has returned. The fixture supplies the common arguments, whose path view borrows from its
// root member.
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The lock covers a callback that arrives on another thread than the test's. The message is copied
// into an owned string, so nothing here depends on how long the event's memory lives.
struct PublishingHost {
  std::mutex mutex;
  std::vector<uint32_t> types;
  std::string result;

  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<PublishingHost*>(context);
    std::lock_guard lock(host->mutex);
    // Log and end events are dropped so that a refused call can be compared with a list holding
    // just the result event.
    if (event->type == VESK_EVENT_LOG || event->type == VESK_EVENT_END) return;
    host->types.push_back(event->type);
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData data;
      // Copied out of the raw byte buffer instead of cast, which avoids any assumption about its
      // alignment.
      std::memcpy(&data, event->data.bytes, sizeof data);
      if (data.result.message.ptr != nullptr) host->result.assign(data.result.message.ptr, data.result.message.len);
    }
  }
};

class BranchPublishingExports : public ::testing::Test {
 protected:
  // The working copy stands on the branch 0x33... at no revision.
  void SetUp() override {
    write_file_bytes(tree.path() / ".vesk" / "id", std::string(16, '\x42'));
    write_file_bytes(tree.path() / ".vesk" / "instance", std::string(16, '\x17'));
    write_file_bytes(tree.path() / ".vesk" / "current", std::string(32, '\0') + std::string(16, '\x33'));
  }
  VeskCommonArgs common() {
    VeskCommonArgs record{};
    record.repository_path = VeskStringView{root.data(), root.size()};
    record.local = 1;
    return record;
  }
  // Borrows the characters, so the argument must be a named string that lives until the export
  // returns; a temporary would leave the view dangling.
  static VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

  revision::testing::TempDir tree;
  // Must stay declared after tree: members are initialised in declaration order, and this one
  // reads the directory's path.
  std::string root = tree.path().string();
};

TEST_F(BranchPublishingExports, CreateNeedsACurrentRevision) {
  PublishingHost host;
  const VeskCommonArgs record = common();
  const std::string name = "topic";
  const VeskBranchCreateArgs args{view(name), VeskStringView{}, VeskStringView{}};
  EXPECT_EQ(vesk_branch_create(&record, &args, &host, &PublishingHost::callback), -1) << host.result;
  EXPECT_EQ(host.result, "Unable to create a branch without a previous revision, commit something first");
  EXPECT_EQ(host.types, std::vector<uint32_t>{VESK_EVENT_RESULT});
}

TEST_F(BranchPublishingExports, PushNeedsAServer) {
  PublishingHost host;
  const VeskCommonArgs record = common();
  const VeskBranchPushArgs args{VeskStringView{}, 0, {}};
  EXPECT_NE(vesk_branch_push(&record, &args, &host, &PublishingHost::callback), 0) << host.result;
  EXPECT_EQ(host.types, std::vector<uint32_t>{VESK_EVENT_RESULT});
}

TEST_F(BranchPublishingExports, ResetOfAnUnknownBranchNamesIt) {
  PublishingHost host;
  const VeskCommonArgs record = common();
  const std::string nowhere = "nowhere";
  // 64 hexadecimal digits spell a full 32-byte revision, so the text is well formed and the
  // unknown branch is what gets reported.
  const std::string revision(64, 'a');
  const VeskBranchResetArgs args{view(revision), view(nowhere)};
  EXPECT_EQ(vesk_branch_reset(&record, &args, &host, &PublishingHost::callback), 34) << host.result;
  EXPECT_NE(host.result.find("nowhere"), std::string::npos) << host.result;
}

}  // namespace
}  // namespace vesk::api::testing
