// One value of a repository's configuration file through the exports: the two keys that can be
// asked for, an unset value, keys that cannot, and files that cannot be read as a configuration.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"

namespace vesk::api::repository_testing {
namespace {

struct ConfigCase {
  const char* name;
  const char* directory;                     // the repository directory of the working tree
  std::optional<std::string> config;         // the text of its config.toml; none: no file
  std::string key;
  std::optional<std::string> value;          // the value reported; none: the call fails without an event
  std::optional<std::string> trace_message;  // the newest context message of a failure
};

TEST_F(RepositoryOperationTest, ConfigGetReportsOneValueOrFailsWithoutAnEvent) {
  const std::string config = "remote_url = \"vesk://server.test/game\"\n";
  const std::vector<ConfigCase> cases = {
      {"remote url", ".vesk", config, "remote_url", "vesk://server.test/game", std::nullopt},
      {"unset identity", ".vesk", config, "identity", "", std::nullopt},
      {"empty file", ".vesk", "", "remote_url", "", std::nullopt},
      {"file of the .zub directory", ".zub", "identity = \"someone\"\n", "identity", "someone", std::nullopt},
      {"key in other case", ".vesk", config, "Remote_URL", std::nullopt, std::nullopt},
      {"empty key", ".vesk", config, "", std::nullopt, std::nullopt},
      {"key of another table", ".vesk", config + "[store]\nmax_size = 5\n", "store", std::nullopt, std::nullopt},
      {"missing file", ".vesk", std::nullopt, "remote_url", std::nullopt, "Failed to load config file"},
      {"not UTF-8", ".vesk", "remote_url = \"\xff\xfe\"\n", "remote_url", std::nullopt, "Failed to load config file"},
      {"not TOML", ".vesk", "remote_url = \n", "remote_url", std::nullopt, std::nullopt},
  };
  for (const ConfigCase& c : cases) {
    RepositoryTree tree(c.directory);
    if (c.config) tree.write(std::string(c.directory) + "/config.toml", *c.config);
    const std::string root = tree.text();
    const VeskCommonArgs common = common_for(root);
    VeskRepositoryConfigGetArgs args{view(c.key)};
    Host host;
    const int32_t code = vesk_repository_config_get(&common, &args, &host, &Host::callback);
    auto values = host.events_of(VESK_EVENT_REPOSITORY_CONFIG_GET);
    if (c.value) {
      EXPECT_EQ(code, 0) << c.name << ": " << host.result_text();
      ASSERT_EQ(values.size(), 1u) << c.name;
      EXPECT_EQ(values[0].texts, (std::vector<std::string>{c.key, *c.value})) << c.name;
      EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_CONFIG_GET, VESK_EVENT_RESULT,
                                                      VESK_EVENT_END}))
          << c.name;
    } else {
      EXPECT_EQ(code, -1) << c.name << ": " << host.result_text();
      EXPECT_TRUE(values.empty()) << c.name;
    }
    if (c.trace_message) {
      ASSERT_FALSE(host.trace_messages().empty()) << c.name;
      EXPECT_EQ(host.trace_messages().back(), *c.trace_message) << c.name;
    }
  }
}

TEST_F(RepositoryOperationTest, ConfigGetRefusesAKeyItDoesNotKnowWithTheSystemsText) {
  RepositoryTree tree;
  tree.write(".vesk/config.toml", "identity = \"someone\"\n");
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  const std::string key = "Identity";
  VeskRepositoryConfigGetArgs args{view(key)};
  Host host;
  EXPECT_EQ(vesk_repository_config_get(&common, &args, &host, &Host::callback), -1);
  EXPECT_EQ(host.result_text(), "Invalid repository path");
}

TEST_F(RepositoryOperationTest, ConfigGetAsyncReachesTheCallbackAndReadsTheFileAfresh) {
  RepositoryTree tree;
  tree.write(".vesk/config.toml", "identity = \"first\"\n");
  const std::string root = tree.text();
  const VeskCommonArgs common = common_for(root);
  const std::string key = "identity";
  VeskRepositoryConfigGetArgs args{view(key)};
  for (const char* identity : {"first", "second"}) {
    tree.write(".vesk/config.toml", std::string("identity = \"") + identity + "\"\n");
    Host host;
    vesk_repository_config_get_async(&common, &args, &host, &Host::callback);
    ASSERT_TRUE(host.wait_for_end());
    auto values = host.events_of(VESK_EVENT_REPOSITORY_CONFIG_GET);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].texts[1], identity);
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing
