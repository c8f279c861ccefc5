// vesk_repository_clone through its export: the arguments that are refused before anything is
// written, and a server that does not know the repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "api/repository/create_loopback.h"
#include "base/runtime/runtime.h"
#include "revision/config/global_config.h"
#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"
#include "transport/connection/connection_cache.h"
#include "vesk/vesk.h"

namespace vesk::api {
namespace {

namespace fs = std::filesystem;
using revision::testing::TempDir;

VeskStringView text_view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// The final result's message and trace messages, and the clone events seen.
class CloneHost {
 public:
  // Has the plain function shape the export takes, so the CloneHost arrives through the context
  // pointer. The lock is the one the accessors take, so events may come on another thread than the
  // reader's.
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<CloneHost*>(context);
    std::lock_guard guard(host->mutex_);
    // Both ends are included, so this relies on the clone event types being numbered without
    // foreign ones between them.
    if (event->type >= VESK_EVENT_CLONE_BEGIN && event->type <= VESK_EVENT_CLONE_DEPENDENCY_LAST) {
      host->clone_events_.push_back(event->type);
    } else if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      // Copying the raw payload into a typed local avoids assuming that the bytes are aligned for
      // the struct.
      std::memcpy(&result, event->data.bytes, sizeof result);
      host->message_.assign(result.result.message.ptr == nullptr ? "" : result.result.message.ptr,
                            result.result.message.len);
      // A later result replaces the earlier message and trace, while clone events accumulate over
      // the host's lifetime.
      host->trace_.clear();
      for (size_t i = 0; i < result.result.trace.len; ++i) {
        const VeskCString& text = result.result.trace.data[i].message;
        if (text.ptr != nullptr) host->trace_.emplace_back(text.ptr, text.len);
      }
    }
  }
  std::string message() {
    std::lock_guard guard(mutex_);
    return message_;
  }
  bool trace_has(const std::string& text) {
    std::lock_guard guard(mutex_);
    // Matches a whole trace entry, not a part of one.
    return std::find(trace_.begin(), trace_.end(), text) != trace_.end();
  }
  std::vector<uint32_t> clone_events() {
    std::lock_guard guard(mutex_);
    return clone_events_;
  }

 private:
  std::mutex mutex_;
  std::string message_;
  std::vector<std::string> trace_;
  std::vector<uint32_t> clone_events_;
};

class RepositoryCloneOperation : public ::testing::Test {
 protected:
  // Runs after the test body, when a server local to it is already gone, and before the fixture's
  // members are destroyed.
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  int32_t clone(const std::string& url, const std::string& view_path = "") {
    VeskCommonArgs common{};
    // A named local, because text_view only borrows the bytes and a temporary would be gone before
    // the export reads them.
    const std::string path = root().native();
    common.repository_path = text_view(path);
    VeskRepositoryCloneArgs args{};
    args.repository_url = text_view(url);
    args.view = text_view(view_path);
    return vesk_repository_clone(&common, &args, &host, &CloneHost::callback);
  }

  // The fixture never creates this directory, so its existence shows that a clone did.
  fs::path root() const { return dir.path() / "tree"; }

  TempDir dir;
  // Must stay declared after dir, whose path its initializer reads.
  vesk_test::ScopedEnv global_path_{revision::kGlobalPathVariable, (dir.path() / "global").native()};
  CloneHost host;
};

TEST_F(RepositoryCloneOperation, AServerThatDoesNotKnowTheRepositoryLeavesNothingOnDisk) {
  testing::CreateLoopbackServer server;
  EXPECT_NE(clone(server.url() + "/team/project"), 0);
  EXPECT_TRUE(host.trace_has("Repository not found")) << host.message();
  // Checks only for .vesk, unlike the invalid URL test, which requires that root itself is absent.
  EXPECT_FALSE(fs::exists(root() / ".vesk"));
  EXPECT_TRUE(host.clone_events().empty());
}

TEST_F(RepositoryCloneOperation, AnInvalidUrlIsRefused) {
  EXPECT_NE(clone("vesk://"), 0);
  EXPECT_TRUE(host.trace_has("Invalid repository URL")) << host.message();
  EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
}  // namespace vesk::api
