// The shared-store operations through their exports, with the global directories below a temporary
// directory of each test and a scripted connection opener: where create puts a store, when it
// refuses or replaces one, what it records as the remote's default, what info reports, and how the
// automatic-use switch is written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "revision/config/config_toml_reader.h"
#include "revision/config/global_config.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_fixture.h"
#include "revision/util/log_capture.h"
#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"
#include "vesk/vesk.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

namespace fs = std::filesystem;
using revision::testing::read_file;
using revision::testing::TempDir;

constexpr const char* kRemote = "vesks://host:4000/team/";
constexpr const char* kStoreName = "host_4000_team";

std::string text_of(const VeskCString& text) { return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len); }
VeskStringView view(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

struct SeenInfo {
  uint8_t use_automatically = 0;
  std::vector<std::string> remotes;
  std::vector<std::string> paths;
  std::vector<uint8_t> found;
  bool lists_have_data = true;
};

// Records the types of a call's events, its result and the data of each information event.
class Host {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    std::lock_guard guard(host->mutex_);
    host->types_.push_back(event->type);
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      std::memcpy(&result, event->data.bytes, sizeof result);
      host->result_message_ = text_of(result.result.message);
    } else if (event->type == 189) {
      host->infos_.push_back(read_info(event->data.bytes));
    }
  }

  std::vector<uint32_t> data_types() {
    std::lock_guard guard(mutex_);
    std::vector<uint32_t> out;
    for (uint32_t type : types_) {
      if (type != VESK_EVENT_RESULT && type != VESK_EVENT_END && type != VESK_EVENT_LOG) out.push_back(type);
    }
    return out;
  }
  std::vector<SeenInfo> infos() {
    std::lock_guard guard(mutex_);
    return infos_;
  }
  std::string result_message() {
    std::lock_guard guard(mutex_);
    return result_message_;
  }

 private:
  static SeenInfo read_info(const unsigned char* data) {
    SeenInfo seen;
    seen.use_automatically = data[0];
    VeskCStringArray remotes, paths;
    VeskArray found;
    std::memcpy(&remotes, data + 8, sizeof remotes);
    std::memcpy(&paths, data + 24, sizeof paths);
    std::memcpy(&found, data + 40, sizeof found);
    seen.lists_have_data = remotes.data != nullptr && paths.data != nullptr && found.data != nullptr;
    for (size_t i = 0; i < remotes.len; ++i) {
      seen.remotes.push_back(text_of(remotes.data[i]));
      EXPECT_EQ(remotes.data[i].ptr[remotes.data[i].len], '\0');
    }
    for (size_t i = 0; i < paths.len; ++i) seen.paths.push_back(text_of(paths.data[i]));
    const auto* flags = static_cast<const uint8_t*>(found.data);
    seen.found.assign(flags, flags + found.len);
    return seen;
  }

  std::mutex mutex_;
  std::vector<uint32_t> types_;
  std::string result_message_;
  std::vector<SeenInfo> infos_;
};

// The switches of the common record that create reads.
struct Switches {
  bool offline = true;
  bool replace = false;
};

class SharedStoreOperations : public ::testing::Test {
 protected:
  SharedStoreOperations() {
    revision::set_connection_opener(
        [this](revision::ConnectionTarget target, base::Id16) -> storage::Task<revision::ConnectOutcome> {
          {
            std::lock_guard guard(connects_mutex_);
            connects_.push_back(target.remote_url);
          }
          if (!remote_reachable_) {
            co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
          }
          co_return std::make_shared<revision::testing::RecordingConnection>(std::move(target));
        });
  }
  ~SharedStoreOperations() override { testing::restore_frame_connection_opener(); }

  fs::path data() const { return dir_.path() / "g" / "data"; }
  fs::path global_config_file() const { return dir_.path() / "g" / "config" / "config.toml"; }
  void write_global_config(const std::string& text) const { dir_.write("g/config/config.toml", text); }
  revision::GlobalConfig global_config() const {
    auto config = revision::read_global_config_toml(read_file(global_config_file()));
    EXPECT_TRUE(config.has_value());
    return config.value_or(revision::GlobalConfig{});
  }
  std::vector<std::string> connects() {
    std::lock_guard guard(connects_mutex_);
    return connects_;
  }

  int32_t create(const std::string& remote, const std::string& path, bool make_default, Switches switches = {}) {
    VeskCommonArgs common{};
    common.offline = switches.offline ? 1 : 0;
    common.skip_filters = switches.replace ? 1 : 0;
    VeskSharedStoreCreateArgs args{};
    args.remote_url = view(remote);
    args.path = view(path);
    args.make_default = make_default ? 1 : 0;
    return vesk_shared_store_create(&common, &args, &host_, &Host::callback);
  }
  int32_t info() {
    VeskCommonArgs common{};
    return vesk_shared_store_info(&common, nullptr, &host_, &Host::callback);
  }
  int32_t set_use_automatically(uint8_t enabled) {
    VeskCommonArgs common{};
    VeskSharedStoreSetUseAutomaticallyArgs args{};
    args.enabled = enabled;
    return vesk_shared_store_set_use_automatically(&common, &args, &host_, &Host::callback);
  }

  TempDir dir_;
  Host host_;
  bool remote_reachable_ = true;

 private:
  vesk_test::ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
  vesk_test::ScopedEnv global_path_{revision::kGlobalPathVariable, (dir_.path() / "g").native()};
  std::mutex connects_mutex_;
  std::vector<std::string> connects_;
};

TEST_F(SharedStoreOperations, CreateMakesAStoreBelowTheGivenOrTheDefaultRoot) {
  const fs::path parent = dir_.path() / "stores";
  ASSERT_EQ(create(kRemote, parent.native(), false), 0) << host_.result_message();
  const fs::path content = parent / kStoreName / "shared_store";
  auto config = revision::read_shared_store_config_toml(read_file(content / "shared_store.toml"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->remote_url, "vesks://host:4000/team");
  EXPECT_FALSE(fs::exists(global_config_file()));
  EXPECT_EQ(host_.data_types(), std::vector<uint32_t>{VESK_EVENT_SHARED_STORE_SAVED});

  ASSERT_EQ(create("vesk://other/x", "", false), 0) << host_.result_message();
  EXPECT_TRUE(fs::exists(data() / "other_x" / "shared_store" / "shared_store.toml"));
}

TEST_F(SharedStoreOperations, RelativeParentIsTakenFromTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const int32_t code = create(kRemote, "rel", true);
  fs::current_path(previous);
  ASSERT_EQ(code, 0) << host_.result_message();
  EXPECT_TRUE(fs::exists(dir_.path() / "rel" / kStoreName / "shared_store" / "shared_store.toml"));
  EXPECT_EQ(global_config().default_shared_stores.at("host:4000/team").path_to_store,
            (dir_.path() / "rel" / kStoreName).native());
}

TEST_F(SharedStoreOperations, ExistingStoreIsRefusedUnlessReplacing) {
  const fs::path parent = dir_.path() / "stores";
  const fs::path content = parent / kStoreName / "shared_store";
  ASSERT_EQ(create(kRemote, parent.native(), false), 0) << host_.result_message();
  dir_.write((content / "marker").lexically_relative(dir_.path()).native(), "old");

  // Named with and without the trailing "/": the same store.
  EXPECT_EQ(create("vesks://host:4000/team", parent.native(), false), -1);
  EXPECT_EQ(host_.result_message(), "Found existing shared store at " + content.native());
  EXPECT_TRUE(fs::exists(content / "marker"));

  ASSERT_EQ(create(kRemote, parent.native(), false, Switches{.replace = true}), 0) << host_.result_message();
  EXPECT_FALSE(fs::exists(content / "marker"));
  EXPECT_TRUE(fs::exists(content / "shared_store.toml"));
}

TEST_F(SharedStoreOperations, ReplacingRemovesAFileOrALinkInThePlaceButNotWhatALinkLeadsTo) {
  const fs::path parent = dir_.path() / "stores";
  const fs::path content = parent / kStoreName / "shared_store";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  dir_.write("elsewhere/keep", "keep");
  fs::create_directories(content.parent_path());
  fs::create_directory_symlink(elsewhere, content);
  EXPECT_EQ(create(kRemote, parent.native(), false), -1);
  ASSERT_EQ(create(kRemote, parent.native(), false, Switches{.replace = true}), 0) << host_.result_message();
  EXPECT_FALSE(fs::is_symlink(content));
  EXPECT_TRUE(fs::exists(content / "shared_store.toml"));
  EXPECT_EQ(read_file(elsewhere / "keep"), "keep");
}

TEST_F(SharedStoreOperations, CreateConnectsUnlessOffline) {
  const fs::path parent = dir_.path() / "stores";
  ASSERT_EQ(create("vesks://host:4000/a/", parent.native(), false, Switches{.offline = false}), 0)
      << host_.result_message();
  EXPECT_EQ(connects(), std::vector<std::string>{"vesks://host:4000/a"});

  remote_reachable_ = false;
  EXPECT_EQ(create("vesks://host:4000/b", parent.native(), false, Switches{.offline = false}), -1);
  EXPECT_EQ(host_.result_message().rfind("Failed to connect to remote URL vesks://host:4000/b: ", 0), 0u)
      << host_.result_message();
  EXPECT_FALSE(fs::exists(parent / "host_4000_b"));

  ASSERT_EQ(create("vesks://host:4000/b", parent.native(), false), 0) << host_.result_message();
  EXPECT_EQ(connects().size(), 2u);
}

TEST_F(SharedStoreOperations, MakeDefaultRecordsTheRootUnderTheRemoteKey) {
  write_global_config("use_shared_store_automatically = true\n");
  const fs::path first = dir_.path() / "first";
  const fs::path second = dir_.path() / "second";
  ASSERT_EQ(create(kRemote, first.native(), true), 0) << host_.result_message();
  auto config = global_config();
  ASSERT_EQ(config.default_shared_stores.size(), 1u);
  EXPECT_EQ(config.default_shared_stores.at("host:4000/team").path_to_store, (first / kStoreName).native());
  EXPECT_EQ(config.use_shared_store_automatically, true);

  // Another scheme and no trailing "/": the same remote, so its entry is replaced.
  ASSERT_EQ(create("vesk://host:4000/team", second.native(), true), 0) << host_.result_message();
  config = global_config();
  ASSERT_EQ(config.default_shared_stores.size(), 1u);
  EXPECT_EQ(config.default_shared_stores.at("host:4000/team").path_to_store, (second / kStoreName).native());
}

TEST_F(SharedStoreOperations, FailuresOfCreateNameTheirStep) {
  const fs::path parent = dir_.path() / "stores";
  const struct {
    const char* what;
    std::string remote;
    std::string path;
    bool make_default;
    std::function<void()> prepare;
    std::string message_start;
  } cases[] = {
      {"remote naming no directory", "vesk://..", parent.native(), false, [] {},
       "remote url gives no usable shared store directory name"},
      {"no default root", "vesk://..", "", false, [] {}, "failed to make default shared store path: "},
      {"unreadable global config", kRemote, parent.native(), true,
       [&] { write_global_config("default_shared_stores = 5\n"); }, "loading global config: "},
      {"user info in the remote", "vesks://name:secret@host/team", parent.native(), false, [] {},
       "shared store remote URL must not carry user info: vesks://<redacted>@host/team"},
  };
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_NE(create(c.remote, c.path, c.make_default), 0) << c.what;
    EXPECT_EQ(host_.result_message().rfind(c.message_start, 0), 0u) << c.what << ": " << host_.result_message();
    EXPECT_EQ(host_.result_message().find("secret"), std::string::npos) << c.what;
  }
  // A failure to record the default leaves the new store in place.
  EXPECT_TRUE(fs::exists(parent / kStoreName / "shared_store" / "shared_store.toml"));
  EXPECT_FALSE(fs::exists(parent / "name_secret@host_team"));
}

TEST_F(SharedStoreOperations, CreateFailureIsWrittenToTheErrorLog) {
  revision::testing::LogCapture log(base::LogLevel::Error);
  const fs::path parent = dir_.path() / "stores";
  ASSERT_EQ(create(kRemote, parent.native(), false), 0);
  ASSERT_EQ(create(kRemote, parent.native(), false), -1);
  bool logged = false;
  for (const auto& record : log.take()) {
    logged |= record.target == "vesk_revision::error" && record.message.find("Found existing shared store at") == 0;
  }
  EXPECT_TRUE(logged);
}

TEST_F(SharedStoreOperations, InfoReportsEveryDefaultStoreInKeyOrder) {
  dir_.write("current/shared_store/shared_store.toml", "");
  dir_.write("legacy/global_store/global.toml", "");
  write_global_config(
      "[default_shared_stores.\"b/x\"]\npath_to_store = \"" + (dir_.path() / "current").native() +
      "\"\n[default_shared_stores.\"a/y\"]\npath_to_store = \"" + (dir_.path() / "gone").native() +
      "\"\n[default_shared_stores.\"c/z\"]\npath_to_store = \"" + (dir_.path() / "legacy").native() + "\"\n");
  ASSERT_EQ(info(), 0) << host_.result_message();
  const auto infos = host_.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].use_automatically, 0);
  EXPECT_EQ(infos[0].remotes, (std::vector<std::string>{"a/y", "b/x", "c/z"}));
  EXPECT_EQ(infos[0].paths, (std::vector<std::string>{(dir_.path() / "gone" / "shared_store").native(),
                                                      (dir_.path() / "current" / "shared_store").native(),
                                                      (dir_.path() / "legacy" / "global_store").native()}));
  EXPECT_EQ(infos[0].found, (std::vector<uint8_t>{0, 1, 1}));
}

TEST_F(SharedStoreOperations, InfoWithoutConfigAndWithABrokenOne) {
  ASSERT_EQ(info(), 0) << host_.result_message();
  auto infos = host_.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].use_automatically, 0);
  EXPECT_TRUE(infos[0].remotes.empty());
  EXPECT_TRUE(infos[0].paths.empty());
  EXPECT_TRUE(infos[0].found.empty());
  EXPECT_TRUE(infos[0].lists_have_data);

  write_global_config("default_shared_stores = [\n");
  EXPECT_EQ(info(), -1);
  EXPECT_EQ(host_.result_message().rfind("loading global config: ", 0), 0u) << host_.result_message();
  EXPECT_EQ(host_.infos().size(), 1u);
}

TEST_F(SharedStoreOperations, UseAutomaticallyIsSetAndRemoved) {
  write_global_config("[default_shared_stores.\"h/t\"]\npath_to_store = \"/s\"\n");
  ASSERT_EQ(set_use_automatically(7), 0) << host_.result_message();
  EXPECT_EQ(global_config().use_shared_store_automatically, true);
  ASSERT_EQ(info(), 0);
  EXPECT_EQ(host_.infos().back().use_automatically, 1);

  ASSERT_EQ(set_use_automatically(0), 0) << host_.result_message();
  EXPECT_EQ(read_file(global_config_file()).find("use_shared_store_automatically"), std::string::npos);
  EXPECT_EQ(global_config().default_shared_stores.at("h/t").path_to_store, "/s");
  ASSERT_EQ(info(), 0);
  EXPECT_EQ(host_.infos().back().use_automatically, 0);
  EXPECT_TRUE(host_.data_types() == (std::vector<uint32_t>{189, 189}));
}

TEST_F(SharedStoreOperations, ConfigThatCannotBeLoadedIsNotOverwritten) {
  write_global_config("use_shared_store_automatically = \"yes\"\n");
  EXPECT_EQ(set_use_automatically(1), -1);
  EXPECT_EQ(host_.result_message().rfind("loading global config: ", 0), 0u) << host_.result_message();
  EXPECT_EQ(read_file(global_config_file()), "use_shared_store_automatically = \"yes\"\n");
}

}  // namespace
}  // namespace vesk::api
