#include "revision/repository/shared_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/call_event.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/global_config.h"
#include "revision/repository/shared_store_paths.h"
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

constexpr const char* kRemote = "vesks://host:4000/team/";
constexpr const char* kStoreConfig = "remote_url = \"vesk://host:4000/team\"\n";

std::vector<std::pair<uint32_t, std::string>> g_events;

void record_store_event(const VeskEvent& event, std::shared_ptr<const void>) {
  VeskCString text{};
  std::memcpy(&text, event.data.bytes, sizeof text);
  g_events.emplace_back(event.type, std::string(text.ptr, text.len));
  EXPECT_EQ(text.ptr[text.len], '\0');
}

// Every test sees its own global directories below a fresh temporary directory.
class SharedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    base::set_call_event_sender(&record_store_event);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  fs::path global() const { return dir.path() / "g"; }
  fs::path data() const { return global() / "data"; }
  void write_global_config(const std::string& text) const { dir.write("g/config/config.toml", text); }

  static RepositoryConfig repository_using(std::optional<std::string> shared_store_path,
                                           std::optional<std::string> remote = kRemote) {
    RepositoryConfig config;
    config.remote_url = std::move(remote);
    config.shared_store_to_use = SharedStoreToUseConfig{true, std::move(shared_store_path)};
    return config;
  }

  TempDir dir;

 private:
  vesk_test::ScopedEnv global_path_{kGlobalPathVariable, global().native()};
};

TEST(SharedStoreDirectoryName, NamesTheRemoteInFileNameForm) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"vesks://host:4000/team/", "host_4000_team"},
      {"vesk://host/a\"b*c<d>e?f\\g|h", "host_a_b_c_d_e_f_g_h"},
      {"vesk://host/\x01tab\there\x7f", "host__tab_here_"},
      {"vesk://höst/ünïcode", "höst_ünïcode"},
      {"host/plain//", "host_plain"},
      {"a://b://c", "b___c"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_store_directory_name(c.url), c.name) << c.url;
}

TEST_F(SharedStoreTest, DefaultRootPrefersTheCurrentNameThenTheOlderOne) {
  auto fresh = default_shared_store_path(kRemote);
  ASSERT_TRUE(fresh) << display(fresh);
  EXPECT_EQ(*fresh, data() / "host_4000_team");

  fs::create_directories(data() / "vesks___host_4000_team");
  auto older = default_shared_store_path(kRemote);
  ASSERT_TRUE(older) << display(older);
  EXPECT_EQ(*older, data() / "vesks___host_4000_team");

  fs::create_directories(data() / "host_4000_team");
  auto both = default_shared_store_path(kRemote);
  ASSERT_TRUE(both) << display(both);
  EXPECT_EQ(*both, data() / "host_4000_team");
}

TEST_F(SharedStoreTest, RemotesThatNameNoDirectoryOfTheirOwnAreRefused) {
  for (const char* url : {"vesk://..", "vesk://../", "vesk://.", "..", "", "///"}) {
    auto root = default_shared_store_path(url);
    EXPECT_FALSE(root) << url << " gave " << root.value_or("");
    auto below = run(resolve_shared_store_path(std::string("/stores"), std::string(url)));
    EXPECT_FALSE(below) << url << " gave " << below.value_or("");
  }
}

TEST_F(SharedStoreTest, ConfiguredDefaultNamesTheRootItself) {
  std::map<std::string, DefaultSharedStoreConfigValue> defaults{
      {"host:4000/team", {"s"}},
      {"host:4000/abs", {"/stores//x/./y/../z"}},
      {"vesk://host:4000/full", {"/never"}},
  };
  auto relative = shared_store_path_for_url(defaults, kRemote);
  ASSERT_TRUE(relative) << display(relative);
  EXPECT_EQ(*relative, fs::current_path() / "s");

  auto absolute = shared_store_path_for_url(defaults, "vesk://host:4000/abs");
  ASSERT_TRUE(absolute) << display(absolute);
  EXPECT_EQ(*absolute, fs::path("/stores/x/z"));

  // A key the file still holds as a full URL is not found; the default root serves.
  auto full = shared_store_path_for_url(defaults, "vesk://host:4000/full");
  ASSERT_TRUE(full) << display(full);
  EXPECT_EQ(*full, data() / "host_4000_full");
}

TEST_F(SharedStoreTest, ResolvingTheRootOfARepositoryStore) {
  auto below = run(resolve_shared_store_path(std::string("/data/stores"), std::string(kRemote)));
  ASSERT_TRUE(below) << display(below);
  EXPECT_EQ(*below, fs::path("/data/stores/host_4000_team"));

  auto relative = run(resolve_shared_store_path(std::string("stores/"), std::string(kRemote)));
  ASSERT_TRUE(relative) << display(relative);
  EXPECT_EQ(*relative, fs::current_path() / "stores" / "host_4000_team");

  write_global_config("[default_shared_stores.\"host:4000/team\"]\npath_to_store = \"/elsewhere/team\"\n");
  auto configured = run(resolve_shared_store_path(std::nullopt, std::string(kRemote)));
  ASSERT_TRUE(configured) << display(configured);
  EXPECT_EQ(*configured, fs::path("/elsewhere/team"));

  auto by_default = run(resolve_shared_store_path(std::nullopt, std::string("vesk://other/x")));
  ASSERT_TRUE(by_default) << display(by_default);
  EXPECT_EQ(*by_default, data() / "other_x");
}

TEST_F(SharedStoreTest, ResolvingFailsWithoutRemoteOrWithABrokenGlobalConfig) {
  for (std::optional<std::string> path : {std::optional<std::string>("/stores"), std::optional<std::string>()}) {
    auto root = run(resolve_shared_store_path(path, std::nullopt));
    ASSERT_FALSE(root);
    EXPECT_EQ(display(root), "no remote url");
  }
  write_global_config("default_shared_stores = 5\n");
  auto broken = run(resolve_shared_store_path(std::nullopt, std::string(kRemote)));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(trace_has(broken.error(), "loading global config"));
  EXPECT_TRUE(trace_has(broken.error(), "failed to parse config"));
}

TEST_F(SharedStoreTest, ContentDirectoryIsTheCurrentOneOrTheOlderOne) {
  const fs::path root = dir.path() / "root";
  const struct {
    std::vector<const char*> present;
    const char* expected;
  } cases[] = {
      {{"shared_store"}, "shared_store"},
      {{"global_store"}, "global_store"},
      {{"global_store", "shared_store"}, "shared_store"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    for (const char* name : c.present) fs::create_directories(root / name);
    auto content = shared_store_directory_path(root);
    ASSERT_TRUE(content) << display(content);
    EXPECT_EQ(*content, root / c.expected);
  }
  fs::remove_all(root);
  auto missing = shared_store_directory_path(root);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().inner.is<error_set::SharedStoreNotFound>());
  EXPECT_EQ(display(missing), "A shared store was supposed to exist at " + (root / "shared_store").native());
}

TEST_F(SharedStoreTest, LegacyConfigIsMovedToTheCurrentNameOnFirstLoad) {
  const fs::path content = dir.path() / "store" / "global_store";
  dir.write("store/global_store/global.toml", kStoreConfig);
  auto loaded = run(load_shared_store_config(content));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_EQ(loaded->remote_url, "vesk://host:4000/team");
  EXPECT_FALSE(fs::exists(content / "global.toml"));
  auto written = read_shared_store_config_toml(read_file(content / "shared_store.toml"));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *loaded);

  auto again = run(load_shared_store_config(content));
  ASSERT_TRUE(again) << display(again);
  EXPECT_EQ(*again, *loaded);
}

TEST_F(SharedStoreTest, TwoLoadsMigratingAtOnceBothSeeTheConfig) {
  const fs::path content = dir.path() / "shared_store";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(content);
    dir.write("shared_store/global.toml", kStoreConfig);
    SharedStoreResult<SharedStoreConfig> first, second;
    std::thread other([&] { second = run(load_shared_store_config(content)); });
    first = run(load_shared_store_config(content));
    other.join();
    ASSERT_TRUE(first) << round << ": " << display(first);
    ASSERT_TRUE(second) << round << ": " << display(second);
    EXPECT_EQ(first->remote_url, "vesk://host:4000/team");
    EXPECT_EQ(*second, *first);
    EXPECT_FALSE(fs::exists(content / "global.toml"));
  }
}

TEST_F(SharedStoreTest, CurrentConfigWinsAndTheLegacyOneStaysUntouched) {
  const fs::path content = dir.path() / "shared_store";
  dir.write("shared_store/shared_store.toml", kStoreConfig);
  dir.write("shared_store/global.toml", "remote_url = \"vesk://legacy\"\n");
  auto loaded = run(load_shared_store_config(content));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_EQ(loaded->remote_url, "vesk://host:4000/team");
  EXPECT_EQ(read_file(content / "global.toml"), "remote_url = \"vesk://legacy\"\n");
}

TEST_F(SharedStoreTest, LegacyConfigThatCannotBeReadIsNeitherReplacedNorRemoved) {
  const fs::path content = dir.path() / "shared_store";
  const struct {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"not UTF-8", [&] { dir.write("shared_store/global.toml", "remote_url = \"vesk://h\"\n# \xff\n"); }},
      {"a directory", [&] { fs::create_directories(content / "global.toml"); }},
      {"invalid", [&] { dir.write("shared_store/global.toml", "remote_url = 5\n"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(content);
    c.prepare();
    auto loaded = run(load_shared_store_config(content));
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_TRUE(trace_has(loaded.error(), "Loading legacy shared store config")) << c.what;
    EXPECT_TRUE(fs::exists(content / "global.toml")) << c.what;
    EXPECT_FALSE(fs::exists(content / "shared_store.toml")) << c.what;
  }
}

TEST_F(SharedStoreTest, DirectoryWithoutConfigIsNotAStore) {
  const fs::path content = dir.path() / "shared_store";
  fs::create_directories(content);
  auto loaded = run(load_shared_store_config(content));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(display(loaded), "A shared store was supposed to exist at " + content.native());
}

TEST_F(SharedStoreTest, CreatedStoreIsOpenTellsTheCallerAndCarriesItsDefaults) {
  const fs::path content = dir.path() / "root" / "shared_store";
  auto created = run(create_shared_store(kRemote, content));
  ASSERT_TRUE(created) << display(created);
  EXPECT_TRUE(created->immutable_store);
  EXPECT_TRUE(created->mutable_store);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].first, uint32_t{VESK_EVENT_SHARED_STORE_SAVED});
  EXPECT_EQ(g_events[0].second, content.native());

  auto loaded = run(load_shared_store_config(content));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_EQ(*loaded, new_shared_store_config(kRemote));
  ASSERT_TRUE(loaded->store_config);
  EXPECT_EQ(loaded->store_config->max_capacity, 2'000'000u);
  EXPECT_EQ(loaded->store_config->eviction_delay, std::chrono::seconds(30));
  EXPECT_EQ(loaded->store_config->max_size, 10737418240u);
  EXPECT_EQ(loaded->store_config->compaction_delay, std::chrono::seconds(50));
  EXPECT_FALSE(loaded->store_config->verify_write);

  RepositoryConfig repository = repository_using(std::nullopt);
  write_global_config("[default_shared_stores.\"host:4000/team\"]\npath_to_store = \"" +
                      (dir.path() / "root").native() + "\"\n");
  auto opened = run(open_repository_shared_store(repository));
  ASSERT_TRUE(opened) << display(opened);
  EXPECT_EQ(*opened, std::optional<fs::path>(content));
}

TEST_F(SharedStoreTest, RepositoryWithoutSharedStoreTouchesNothing) {
  RepositoryConfig none;
  none.remote_url = kRemote;
  RepositoryConfig off = repository_using(std::nullopt);
  off.shared_store_to_use->use_shared_store = false;
  RepositoryConfig unset = repository_using(std::nullopt);
  unset.shared_store_to_use->use_shared_store = std::nullopt;
  for (const RepositoryConfig& config : {none, off, unset}) {
    auto opened = run(open_repository_shared_store(config));
    ASSERT_TRUE(opened) << display(opened);
    EXPECT_EQ(*opened, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(global()));
}

TEST_F(SharedStoreTest, OpeningAnOlderStoreFindsAndMigratesIt) {
  dir.write("stores/host_4000_team/global_store/global.toml", kStoreConfig);
  auto opened = run(open_repository_shared_store(repository_using((dir.path() / "stores").native())));
  ASSERT_TRUE(opened) << display(opened);
  const fs::path content = dir.path() / "stores" / "host_4000_team" / "global_store";
  EXPECT_EQ(*opened, std::optional<fs::path>(content));
  EXPECT_TRUE(fs::exists(content / "shared_store.toml"));
  EXPECT_FALSE(fs::exists(content / "global.toml"));
}

TEST_F(SharedStoreTest, OpeningFailsForAStoreThatDoesNotServeTheRepository) {
  const fs::path stores = dir.path() / "stores";
  const fs::path content = stores / "host_4000_team" / "shared_store";
  const struct {
    const char* what;
    std::optional<std::string> store_config;
    std::optional<std::string> repository_remote;
    std::string message;
  } cases[] = {
      {"no store", std::nullopt, kRemote,
       "A shared store was supposed to exist at " + (stores / "host_4000_team" / "shared_store").native()},
      {"syntax error", "remote_url = \n", kRemote, "A shared store was supposed to exist at " + content.native()},
      {"no store remote", "", kRemote, "No shared store remote URL"},
      {"no repository remote", kStoreConfig, std::nullopt, "no remote url"},
      {"other remote", "remote_url = \"vesk://user:secret@host:4000/other\"\n", kRemote,
       "Loading the shared store for a repo with remote url \"vesks://host:4000/team/\" but the shared store had "
       "the remote url \"vesk://<redacted>@host:4000/other\""},
  };
  for (const auto& c : cases) {
    fs::remove_all(stores);
    if (c.store_config) dir.write("stores/host_4000_team/shared_store/shared_store.toml", *c.store_config);
    auto opened = run(open_repository_shared_store(repository_using(stores.native(), c.repository_remote)));
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(display(opened), c.message) << c.what;
  }
}

TEST_F(SharedStoreTest, NewStoreRootIsNamedBelowTheParentOrIsTheDefault) {
  auto below = run(new_shared_store_root(kRemote, "/stores//a/./b/../c"));
  ASSERT_TRUE(below) << display(below);
  EXPECT_EQ(*below, fs::path("/stores/a/c/host_4000_team"));

  auto relative = run(new_shared_store_root(kRemote, "rel"));
  ASSERT_TRUE(relative) << display(relative);
  EXPECT_EQ(*relative, fs::current_path() / "rel" / "host_4000_team");

  auto by_default = run(new_shared_store_root(kRemote, ""));
  ASSERT_TRUE(by_default) << display(by_default);
  EXPECT_EQ(*by_default, data() / "host_4000_team");

  for (const char* parent : {"/stores", ""}) {
    auto refused = run(new_shared_store_root("vesk://..", parent));
    ASSERT_FALSE(refused) << parent << " gave " << refused.value_or("");
  }
  auto no_default = run(new_shared_store_root("vesk://.", ""));
  ASSERT_FALSE(no_default);
  EXPECT_TRUE(trace_has(no_default.error(), "failed to make default shared store path"));
}

TEST_F(SharedStoreTest, InitializingRefusesAnExistingStoreUnlessReplacing) {
  const fs::path root = dir.path() / "root";
  const fs::path content = root / "shared_store";
  auto made = run(initialize_shared_store(kRemote, root, false));
  ASSERT_TRUE(made) << display(made);
  EXPECT_EQ(*made, content);
  EXPECT_TRUE(fs::exists(content / "shared_store.toml"));
  dir.write("root/shared_store/marker", "old");

  auto refused = run(initialize_shared_store(kRemote, root, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused), "Found existing shared store at " + content.native());
  EXPECT_TRUE(fs::exists(content / "marker"));

  auto replaced = run(initialize_shared_store("vesk://other", root, true));
  ASSERT_TRUE(replaced) << display(replaced);
  EXPECT_FALSE(fs::exists(content / "marker"));
  auto loaded = run(load_shared_store_config(content));
  ASSERT_TRUE(loaded) << display(loaded);
  EXPECT_EQ(loaded->remote_url, "vesk://other");

  // A plain file in the store's place counts as an existing store too.
  fs::remove_all(content);
  dir.write("root/shared_store", "file");
  EXPECT_FALSE(run(initialize_shared_store(kRemote, root, false)));
  auto over_file = run(initialize_shared_store(kRemote, root, true));
  ASSERT_TRUE(over_file) << display(over_file);
  EXPECT_TRUE(fs::is_directory(content));
}

}  // namespace
}  // namespace vesk::revision
