// The repository's config.toml: what a missing, damaged or valid file reads as, and how a save
// replaces it or leaves it untouched.
#include "revision/repository/repository_config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "../util/result_text.h"
#include "../util/temp_dir.h"

namespace vesk::revision {
namespace {

using testing::display;
using testing::read_file;
using testing::TempDir;

TEST(RepositoryConfigFile, UnusableFilesReadAsNothingConfiguredAndBadTextFails) {
  TempDir dir;
  std::filesystem::create_directory(dir / ".vesk");
  const auto path = repository_config_path(dir.path());
  EXPECT_EQ(path, dir.path() / ".vesk" / "config.toml");

  const auto missing = base::block_on(load_repository_config(dir.path()));
  ASSERT_TRUE(missing) << display(missing);
  EXPECT_EQ(*missing, RepositoryConfig{});

  dir.write(".vesk/config.toml", "remote_url = \"\xff\"\n");
  const auto not_utf8 = load_repository_config_blocking(dir.path());
  ASSERT_TRUE(not_utf8) << display(not_utf8);
  EXPECT_EQ(*not_utf8, RepositoryConfig{});

  struct Case {
    const char* text;
    const char* message;
  };
  const Case bad[] = {
      {"remote_url = 5\n", "invalid type: integer `5`, expected a string at line 1, column 14"},
      {"[shared_store_to_use]\nuse_shared_store = true\nuse_global_store = false\n",
       "duplicate field `use_shared_store` at line 3, column 20"},
      {"remote_url = \n", nullptr},
  };
  for (const Case& c : bad) {
    dir.write(".vesk/config.toml", c.text);
    const auto read = read_repository_config_file(path);
    ASSERT_FALSE(read) << c.text;
    if (c.message != nullptr) { EXPECT_EQ(display(read), c.message); }
    EXPECT_EQ(read.error().trace.locations.size(), 1u);
  }
}

TEST(RepositoryConfigFile, OlderNamesAreReadAndSavedUnderTheCurrentOnes) {
  TempDir dir;
  std::filesystem::create_directory(dir / ".zub");
  const auto path = repository_config_path(dir.path());
  ASSERT_EQ(path, dir.path() / ".zub" / "config.toml");
  dir.write(".zub/config.toml",
            "identity = \"ann\"\nunknown = 1\n[global_store_to_use]\nuse_global_store = true\n"
            "global_store_path = \"/stores/shared\"\n[store]\nverify_write = true\n");
  const auto read = load_repository_config_blocking(dir.path());
  ASSERT_TRUE(read) << display(read);
  ASSERT_TRUE(read->shared_store_to_use);
  EXPECT_EQ(read->shared_store_to_use->use_shared_store, true);
  EXPECT_EQ(read->shared_store_to_use->shared_store_path, "/stores/shared");

  ASSERT_TRUE(base::block_on(save_repository_config(path, *read)));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("[shared_store_to_use]"), std::string::npos) << text;
  EXPECT_EQ(text.find("global_store"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos) << "ignored keys are not kept";
  const auto again = read_repository_config_file(path);
  ASSERT_TRUE(again) << display(again);
  EXPECT_EQ(*again, *read);

  ASSERT_TRUE(save_repository_config_blocking(path, RepositoryConfig{.identity = "bob"}));
  EXPECT_EQ(read_file(path), "identity = \"bob\"\n");
}

TEST(RepositoryConfigFile, AFailedSaveLeavesTheOldFile) {
  TempDir dir;
  const auto absent = save_repository_config_blocking(dir / "absent" / "config.toml", RepositoryConfig{});
  EXPECT_TRUE(display(absent).starts_with("Failed to save config file: ")) << display(absent);

  const auto path = dir.write("config.toml", "identity = \"ann\"\n");
  const auto not_utf8 = save_repository_config_blocking(path, RepositoryConfig{.remote_url = "\xc3("});
  EXPECT_TRUE(display(not_utf8).starts_with("Failed to save config file: ")) << display(not_utf8);
  EXPECT_EQ(read_file(path), "identity = \"ann\"\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().native().ends_with(".~vesktemp")) << entry.path();
  }
}

}  // namespace
}  // namespace vesk::revision
