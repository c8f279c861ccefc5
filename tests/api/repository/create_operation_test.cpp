// vesk_repository_create through its export: the call's arguments as the new repository records
// them (root, id, description, identity, shared store), a creation that stays local, the refusal and
// the forced replacement of an existing repository, and a creation registered on a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/repository/create_bodies.h"
#include "api/repository/create_loopback.h"
#include "base/runtime/runtime.h"
#include "revision/config/global_config.h"
#include "revision/repository/create_repository.h"
#include "revision/repository/repository_config_file.h"
#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"
#include "transport/connection/connection_cache.h"
#include "vesk/vesk.h"

namespace vesk::api {
namespace {

namespace fs = std::filesystem;
using revision::testing::read_file;
using revision::testing::TempDir;

// Runs vesk_repository_create through its C interface and checks the return code, the events
// handed to the callback and the files left in a temporary tree. A test fills a CreateCall, the
// fixture turns it into the C argument structs, and CreateHost copies what the callback receives
// so that it can be read once the call is over. Tests that need a remote start a loopback server
// and put its url in the call, while the others stay offline. The shared store choice is also
// tested directly, without a repository. String views point into the caller's strings, which must
// outlive the call.
VeskStringView c_view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// Copies the creation events and the final result of one call.
class CreateHost {
 public:
  struct Created {
    std::string id, name, root;
  };

  // The context is the CreateHost given beside the callback. The accessors take the same lock and
  // return copies, so a test holds no reference into a vector that a later event could grow.
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<CreateHost*>(context);
    std::lock_guard guard(host->mutex_);
    if (event->type == VESK_EVENT_REPOSITORY_CREATE) {
      Created seen;
      // The payload is read by fixed offsets: 16 raw id bytes, the name's VeskCString at 16 and
      // the root's at 32. This needs a VeskCString of 16 bytes, and a change to the event's layout
      // must be repeated here. Copying with memcpy avoids any demand on the buffer's alignment.
      seen.id.assign(reinterpret_cast<const char*>(event->data.bytes), 16);
      VeskCString text;
      std::memcpy(&text, event->data.bytes + 16, sizeof text);
      seen.name.assign(text.ptr, text.len);
      std::memcpy(&text, event->data.bytes + 32, sizeof text);
      seen.root.assign(text.ptr, text.len);
      host->created_.push_back(std::move(seen));
    } else if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      // A null message becomes "" because a string may not be assigned from a null pointer. The
      // length is still used, so a null message has to come with length zero.
      host->message_.assign(result.result.message.ptr == nullptr ? "" : result.result.message.ptr,
                            result.result.message.len);
      // Only the last result's trace is kept, whereas created_ grows over all calls made with one
      // host. Entries without text are skipped, so positions here can differ from those in the
      // result.
      host->trace_.clear();
      for (size_t i = 0; i < result.result.trace.len; ++i) {
        const VeskCString& text = result.result.trace.data[i].message;
        if (text.ptr != nullptr) host->trace_.emplace_back(text.ptr, text.len);
      }
    }
  }

  std::vector<Created> created() {
    std::lock_guard guard(mutex_);
    return created_;
  }
  std::string message() {
    std::lock_guard guard(mutex_);
    return message_;
  }
  // The context messages of the final result's trace, oldest first.
  std::vector<std::string> trace() {
    std::lock_guard guard(mutex_);
    return trace_;
  }

 private:
  std::mutex mutex_;
  std::vector<Created> created_;
  std::string message_;
  std::vector<std::string> trace_;
};

// The defaults describe the simplest call, an unforced offline creation, so a test sets only the
// fields it is about.
struct CreateCall {
  std::string url = "project";
  std::string description;
  std::string id;
  bool use_shared_store = false;
  std::string shared_store_path;
  std::string identity;
  bool offline = true;
  bool force = false;
};

class RepositoryCreateOperation : public ::testing::Test {
 protected:
  // Runs after the test body, when a loopback server local to it has already shut down, so that
  // the next test does not start with cached connections to it.
  void TearDown() override { base::block_on(transport::drain_connection_cache()); }

  int32_t create(const CreateCall& call) {
    VeskCommonArgs common{};
    // Kept in a local because root() returns a temporary, and a view of it would dangle before the
    // call is made.
    const std::string path = root().native();
    common.repository_path = c_view(path);
    common.identity = c_view(call.identity);
    common.offline = call.offline ? 1 : 0;
    // The force option travels in the common arguments, as skip_filters, and not in the creation
    // arguments.
    common.skip_filters = call.force ? 1 : 0;
    VeskRepositoryCreateArgs args{};
    args.repository_url = c_view(call.url);
    args.description = c_view(call.description);
    args.id = c_view(call.id);
    args.use_shared_store = call.use_shared_store ? 1 : 0;
    args.shared_store_path = c_view(call.shared_store_path);
    return vesk_repository_create(&common, &args, &host, &CreateHost::callback);
  }

  // The fixture does not make this directory, so the creation has to.
  fs::path root() const { return dir.path() / "tree"; }
  // A failed load is recorded as a test failure and yields a default config, so the test continues
  // instead of reading an empty result.
  revision::RepositoryConfig config() const {
    auto loaded = revision::load_repository_config_blocking(root());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : revision::RepositoryConfig{};
  }

  TempDir dir;
  // Points the global settings into the temporary directory, so the machine's own settings cannot
  // change a result. It must be declared after dir, whose path its initializer uses.
  vesk_test::ScopedEnv global_path_{revision::kGlobalPathVariable, (dir.path() / "global").native()};
  CreateHost host;
};

TEST_F(RepositoryCreateOperation, ALocalCreationReportsTheNewRepository) {
  CreateCall call;
  // The upper case half shows that either case is read. The file holds 16 raw bytes, so the text
  // made from them below is all lower case.
  call.id = "0123456789abcdef0123456789ABCDEF";
  call.identity = "alice";
  ASSERT_EQ(create(call), 0) << host.message();
  const std::string id_bytes = read_file(root() / ".vesk/id");
  EXPECT_EQ(base::id16_to_hex_string(base::read_id16_prefix(
                std::span(reinterpret_cast<const uint8_t*>(id_bytes.data()), id_bytes.size()))),
            "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(host.created().size(), 1u);
  EXPECT_EQ(host.created()[0].id, id_bytes);
  EXPECT_EQ(host.created()[0].name, "project");
  EXPECT_EQ(host.created()[0].root, root().native());
  EXPECT_EQ(config().identity, std::optional<std::string>("alice"));
  EXPECT_FALSE(config().shared_store_to_use);
}

TEST_F(RepositoryCreateOperation, AnIdThatDoesNotReadAsOneGivesANewId) {
  // A text of 31 digits, one of 33 and one ending in g cannot be read as an id. The call still
  // succeeds and chooses an id itself.
  for (const char* text : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                           "0123456789abcdef0123456789abcdeg", "00000000000000000000000000000000", ""}) {
    SCOPED_TRACE(text);
    // Without this the second round would be refused, as the repository of the first would still
    // be there.
    fs::remove_all(root());
    CreateCall call;
    call.id = text;
    ASSERT_EQ(create(call), 0) << host.message();
    const std::string id_bytes = read_file(root() / ".vesk/id");
    ASSERT_EQ(id_bytes.size(), 16u);
    // The version is the high half of byte 6: 0x7A >> 4 gives 7. The cast matters where char is
    // signed, since a byte from 0x80 up would otherwise shift to a negative number.
    EXPECT_EQ(static_cast<uint8_t>(id_bytes[6]) >> 4, 7) << "a version 7 UUID";
  }
}

TEST_F(RepositoryCreateOperation, AnExistingRepositoryIsRefusedUnlessForced) {
  ASSERT_EQ(create(CreateCall{}), 0) << host.message();
  const std::string first_id = read_file(root() / ".vesk/id");
  EXPECT_EQ(create(CreateCall{}), 41);
  EXPECT_EQ(host.message(), "Repository already exist in path " + (root() / ".vesk").native());
  CreateCall forced;
  forced.force = true;
  ASSERT_EQ(create(forced), 0) << host.message();
  // No id was passed, so a different one shows that the repository was replaced and not merely
  // reopened.
  EXPECT_NE(read_file(root() / ".vesk/id"), first_id);
}

TEST_F(RepositoryCreateOperation, ARelativeRootIsMadeAbsolute) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  VeskCommonArgs common{};
  // The test never creates "nested", so the ".." has to be resolved without that directory on
  // disk.
  const std::string relative = "./nested/../tree";
  common.repository_path = c_view(relative);
  common.offline = 1;
  VeskRepositoryCreateArgs args{};
  const std::string url = "project";
  args.repository_url = c_view(url);
  const int32_t code = vesk_repository_create(&common, &args, &host, &CreateHost::callback);
  // The working directory belongs to the whole process. It is restored before the first ASSERT,
  // which would leave the test on failure.
  fs::current_path(previous);
  ASSERT_EQ(code, 0) << host.message();
  ASSERT_EQ(host.created().size(), 1u);
  EXPECT_EQ(host.created()[0].root, root().native());
  EXPECT_TRUE(fs::exists(root() / ".vesk/id"));
}

TEST(SharedStoreChoice, FollowsTheFlagTheGlobalSettingAndThePath) {
  revision::GlobalConfig automatic;
  automatic.use_shared_store_automatically = true;
  revision::GlobalConfig declined;
  declined.use_shared_store_automatically = false;
  const std::string cwd = fs::current_path().native();
  struct Case {
    const revision::GlobalConfig* global;
    bool flag;
    std::string path;
    std::optional<revision::SharedStoreToUseConfig> expected;
  };
  const revision::GlobalConfig unset;
  // The flag or the global setting turns the store on, and otherwise the path is ignored. When on,
  // an empty path gives no explicit location, "/data/./stores" is normalized to "/data/stores",
  // and "stores" is placed under the working directory.
  const std::vector<Case> cases = {
      {&unset, false, "/ignored", std::nullopt},
      {&declined, false, "/ignored", std::nullopt},
      {&automatic, false, "", revision::SharedStoreToUseConfig{true, std::nullopt}},
      {&unset, true, "/data/./stores", revision::SharedStoreToUseConfig{true, "/data/stores"}},
      {&unset, true, "stores", revision::SharedStoreToUseConfig{true, cwd + "/stores"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto choice = resolve_shared_store_choice(*c.global, c.flag, c.path);
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, c.expected);
  }
}

TEST_F(RepositoryCreateOperation, RegistersTheRepositoryOnItsServer) {
  testing::CreateLoopbackServer server;
  CreateCall call;
  // The url is split on creation: the server part becomes remote_url, and the rest,
  // "team/project", becomes the name sent.
  call.url = server.url() + "/team/project";
  call.description = "about";
  call.offline = false;
  ASSERT_EQ(create(call), 0) << host.message();
  const auto creates = server.creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].id(), read_file(root() / ".vesk/id"));
  EXPECT_EQ(creates[0].name(), "team/project");
  EXPECT_EQ(creates[0].description(), "about");
  EXPECT_EQ(creates[0].default_branch_name(), "main");
  EXPECT_EQ(creates[0].default_branch_id(), base::id16_to_shared_bytes(revision::default_branch_id()));
  EXPECT_EQ(config().remote_url, std::optional<std::string>(server.url()));
}

TEST_F(RepositoryCreateOperation, ARefusingServerLeavesNothingOnDisk) {
  testing::CreateLoopbackServer server;
  server.create_status = ::grpc::Status(::grpc::StatusCode::ALREADY_EXISTS, "taken");
  CreateCall call;
  call.url = server.url() + "/team/project";
  call.offline = false;
  EXPECT_NE(create(call), 0);
  const auto trace = host.trace();
  // Any nonzero code would pass above, so the trace is what proves that the failure came from the
  // registration step.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "creating repository on server"), trace.end()) << host.message();
  EXPECT_FALSE(fs::exists(root() / ".vesk"));
  EXPECT_TRUE(host.created().empty());
}

TEST_F(RepositoryCreateOperation, TheGlobalSettingMakesTheRepositoryUseASharedStore) {
  testing::CreateLoopbackServer server;
  fs::create_directories(dir.path() / "global" / "config");
  // The temporary stream closes at the end of this statement, so the setting is on disk before the
  // call. The call's own flag stays false, which leaves the setting alone to turn the store on.
  std::ofstream(dir.path() / "global" / "config" / "config.toml") << "use_shared_store_automatically = true\n";
  CreateCall call;
  call.url = server.url() + "/team/project";
  call.offline = false;
  call.shared_store_path = (dir.path() / "stores").native();
  ASSERT_EQ(create(call), 0) << host.message();
  EXPECT_EQ(config().shared_store_to_use, (revision::SharedStoreToUseConfig{true, (dir.path() / "stores").native()}));
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  EXPECT_TRUE(fs::exists(dir.path() / "stores" / ("127.0.0.1_" + port) / "shared_store" / "shared_store.toml"));
  EXPECT_FALSE(fs::exists(root() / ".vesk" / "mutable"));
}

}  // namespace
}  // namespace vesk::api
