#include "revision/config/global_config.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/user_dirs.h"
#include "revision/config/config_toml_reader.h"
#include "revision/util/result_text.h"
#include "revision/util/run_task.h"
#include "revision/util/temp_dir.h"
#include "revision/util/trace_check.h"
#include "support/scoped_env.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using testing::display;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::trace_has;
using vesk_test::ScopedEnv;

// Whether nobody holds the lock of `lock_path` at this moment.
bool lock_is_free(const fs::path& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class GlobalConfigTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "g"; }
  fs::path config_file() const { return root() / "config" / "config.toml"; }
  fs::path lock_file() const { return root() / "config" / "config.toml.lock"; }
  void write_config(const std::string& text) const {
    fs::create_directories(config_file().parent_path());
    dir.write("g/config/config.toml", text);
  }

  TempDir dir;
  ScopedEnv global_path{kGlobalPathVariable, (dir.path() / "g").native()};
};

TEST_F(GlobalConfigTest, DirectoriesLieBelowTheGlobalPathAndAreCreated) {
  auto file = global_config_file_path();
  ASSERT_TRUE(file) << display(file);
  EXPECT_EQ(*file, config_file());
  auto data = global_data_directory();
  ASSERT_TRUE(data) << display(data);
  EXPECT_EQ(*data, root() / "data");
  EXPECT_TRUE(fs::is_directory(root() / "config"));
  EXPECT_TRUE(fs::is_directory(root() / "data"));
}

TEST_F(GlobalConfigTest, WithoutAUsableGlobalPathThePlatformDirectoriesServe) {
  ScopedEnv home("HOME", dir.path().native());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "xdg-config").native());
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "xdg-data").native());
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("/tmp/\xff")}) {
    ScopedEnv global(kGlobalPathVariable, value);
    auto config = global_config_directory();
    auto data = global_data_directory();
    ASSERT_TRUE(config && data) << display(config) << display(data);
    EXPECT_EQ(*config, base::user_project_dirs()->config_dir);
    EXPECT_EQ(*data, base::user_project_dirs()->data_dir);
    EXPECT_EQ(config->parent_path(), dir.path() / "xdg-config");
    EXPECT_TRUE(fs::is_directory(*config));
  }
}

TEST_F(GlobalConfigTest, DirectoryThatCannotBeCreatedIsReported) {
  dir.write("g", "a file where the root should be");
  auto file = global_config_file_path();
  ASSERT_FALSE(file);
  EXPECT_EQ(display(file), "creating global config dir " + (root() / "config").native());
}

TEST_F(GlobalConfigTest, NoFileReadsAsDefaultsAndWritesNothing) {
  auto config = run(read_global_config());
  ASSERT_TRUE(config) << display(config);
  EXPECT_EQ(*config, GlobalConfig{});
  EXPECT_TRUE(fs::is_directory(root() / "config"));
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(GlobalConfigTest, UnreadableTextsReadAsDefaults) {
  const struct {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"empty file", [&] { write_config(""); }},
      {"not UTF-8", [&] { write_config("use_shared_store_automatically = true\n# \xff\xfe\n"); }},
      {"directory in its place", [&] { fs::create_directories(config_file()); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(root());
    c.prepare();
    auto config = run(read_global_config());
    ASSERT_TRUE(config) << c.what << ": " << display(config);
    EXPECT_EQ(*config, GlobalConfig{}) << c.what;
  }
}

TEST_F(GlobalConfigTest, InvalidTextFailsAndLeavesNoLockHeld) {
  write_config("default_shared_stores = [\n");
  auto read = run(read_global_config());
  ASSERT_FALSE(read);
  EXPECT_TRUE(trace_has(read.error(), "failed to parse config"));
  EXPECT_TRUE(trace_has(read.error(), "Loading global config"));

  auto loaded = run(load_global_config());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(trace_has(loaded.error(), "failed to parse config"));
  EXPECT_TRUE(trace_has(loaded.error(), "Loading global config"));
  EXPECT_TRUE(lock_is_free(lock_file()));
}

TEST_F(GlobalConfigTest, OlderFormsAreCarriedForwardByALoadSaveCycle) {
  write_config(
      "use_global_store_automatically = true\n"
      "[default_global_stores.\"vesk://host:1234/\"]\npath_to_store = \"/s\"\n"
      "[default_global_stores.\"vesks://host:1234\"]\npath_to_store = \"/later\"\n");
  auto read = run(read_global_config());
  ASSERT_TRUE(read) << display(read);
  EXPECT_EQ(read->default_shared_stores.size(), 2u);
  EXPECT_TRUE(read->default_shared_stores.contains("vesk://host:1234/"));

  auto loaded = run(load_global_config());
  ASSERT_TRUE(loaded) << display(loaded);
  ASSERT_EQ(loaded->config.default_shared_stores.size(), 1u);
  EXPECT_EQ(loaded->config.default_shared_stores.at("host:1234").path_to_store, "/s");
  EXPECT_EQ(loaded->config.use_shared_store_automatically, true);

  auto saved = run(save_global_config(std::move(*loaded)));
  ASSERT_TRUE(saved) << display(saved);
  const std::string text = read_file(config_file());
  EXPECT_EQ(text.find("global"), std::string::npos) << text;
  auto reread = read_global_config_toml(text);
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->default_shared_stores.size(), 1u);
  EXPECT_EQ(reread->default_shared_stores.at("host:1234").path_to_store, "/s");
  EXPECT_TRUE(lock_is_free(lock_file()));
}

TEST_F(GlobalConfigTest, SavingAnEmptyRecordWritesOnlyTheEmptyTable) {
  write_config("");
  auto loaded = run(load_global_config());
  ASSERT_TRUE(loaded) << display(loaded);
  ASSERT_TRUE(run(save_global_config(std::move(*loaded))));
  const std::string text = read_file(config_file());
  EXPECT_NE(text.find("default_shared_stores"), std::string::npos) << text;
  EXPECT_EQ(text.find("use_shared_store_automatically"), std::string::npos) << text;
  EXPECT_EQ(read_global_config_toml(text), GlobalConfig{});
}

TEST_F(GlobalConfigTest, SetDefaultSharedStoreKeysByRemoteAndRefusesNonUtf8Paths) {
  GlobalConfig config;
  ASSERT_TRUE(set_default_shared_store(config, "vesks://host:4000/team/", "/first"));
  ASSERT_TRUE(set_default_shared_store(config, "vesk://host:4000/team", "/second"));
  ASSERT_EQ(config.default_shared_stores.size(), 1u);
  EXPECT_EQ(config.default_shared_stores.at("host:4000/team").path_to_store, "/second");

  const GlobalConfig before = config;
  auto refused = set_default_shared_store(config, "vesk://other", fs::path("/stores/\xff"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused), "bad path");
  ASSERT_EQ(refused.error().trace.locations.size(), 1u);
  EXPECT_EQ(refused.error().trace.locations[0].file, "vesk-revision/src/global");
  EXPECT_EQ(refused.error().trace.locations[0].line, 20u);
  EXPECT_EQ(config, before);
}

TEST_F(GlobalConfigTest, TheLockIsHeldFromLoadToSaveAndTheNextWriterSeesTheChange) {
  auto loaded = run(load_global_config());
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_FALSE(lock_is_free(lock_file()));

  std::atomic<bool> acquired = false;
  std::string seen;
  std::thread other_writer([&] {
    auto lock = base::lock_file_beside(config_file());
    acquired = true;
    seen = read_file(config_file());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);

  ASSERT_TRUE(set_default_shared_store(loaded->config, "vesk://h/team", "/stores/team"));
  ASSERT_TRUE(run(save_global_config(std::move(*loaded))));
  other_writer.join();
  EXPECT_TRUE(acquired);
  auto config = read_global_config_toml(seen);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->default_shared_stores.at("h/team").path_to_store, "/stores/team");
}

TEST_F(GlobalConfigTest, DroppingTheLoadedConfigReleasesTheLockWithoutWriting) {
  write_config("use_shared_store_automatically = false\n");
  {
    auto loaded = run(load_global_config());
    ASSERT_TRUE(loaded) << display(loaded);
    loaded->config.use_shared_store_automatically = true;
  }
  EXPECT_TRUE(lock_is_free(lock_file()));
  EXPECT_EQ(read_file(config_file()), "use_shared_store_automatically = false\n");
}

TEST_F(GlobalConfigTest, LockFailureIsReported) {
  fs::create_directories(root());
  dir.write("g/config", "a file where the directory should be");
  auto loaded = run(load_global_config());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(display(loaded).starts_with("Failed acquiring lock ")) << display(loaded);
  EXPECT_EQ(loaded.error().trace.locations.front().file, "vesk-revision/src/global");
  EXPECT_EQ(loaded.error().trace.locations.front().line, 186u);
}

TEST_F(GlobalConfigTest, FailedSaveIsReportedAndReleasesTheLock) {
  auto loaded = run(load_global_config());
  ASSERT_TRUE(loaded) << display(loaded);
  // A file that cannot be replaced: a directory with content has taken its name.
  dir.write("g/config/config.toml/inside", "x");
  auto saved = run(save_global_config(std::move(*loaded)));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(trace_has(saved.error(), "opening config file for save")) << display(saved);
  EXPECT_TRUE(trace_has(saved.error(), "saving global config"));
  EXPECT_TRUE(lock_is_free(lock_file()));
  EXPECT_EQ(read_file(config_file() / "inside"), "x");
  for (const auto& entry : fs::directory_iterator(root() / "config")) {
    EXPECT_FALSE(entry.path().native().ends_with(".~vesktemp")) << entry.path();
  }
}

TEST_F(GlobalConfigTest, SharedStoreConfigFilesUseTheSameReaderAndWriter) {
  const fs::path file = dir.path() / "shared_store.toml";
  auto missing = run(read_config_file<SharedStoreConfig>(file));
  ASSERT_TRUE(missing) << display(missing);
  EXPECT_EQ(*missing, SharedStoreConfig{});

  SharedStoreConfig config{"vesks://host/team", StoreConfig{}};
  config.store_config->max_capacity = 7;
  ASSERT_TRUE(run(write_config_file(file, config)));
  auto read = run(read_config_file<SharedStoreConfig>(file));
  ASSERT_TRUE(read) << display(read);
  EXPECT_EQ(*read, config);
}

TEST_F(GlobalConfigTest, AFileThatCannotBeMadeIsReportedAsOpeningForSave) {
  auto written = run(write_config_file(dir.path() / "no-such-dir" / "shared_store.toml", SharedStoreConfig{}));
  ASSERT_FALSE(written);
  EXPECT_TRUE(trace_has(written.error(), "opening config file for save")) << display(written);
  EXPECT_FALSE(trace_has(written.error(), "writing config file")) << display(written);
}

}  // namespace
}  // namespace vesk::revision
