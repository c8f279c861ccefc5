// The token map file: where it lives, how it is read and rewritten, and what a failure leaves
// behind in the file and in the cached map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/user_dirs.h"
#include "credential/credential_path.h"
#include "credential/key_material.h"
#include "credential/token_map_file.h"
#include "credential/token_map_toml.h"
#include "error_set/traced_text.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TokenStoreTest;
using testing::run;

TokenMap one_entry_map(std::string remote = "https://auth.example") {
  TokenMap map;
  map.remotes.push_back(RemoteIdentity{std::move(remote), {IdentityToken{"u-1", "AAAA", {"auth.example"}, std::nullopt}}});
  return map;
}

FileLockGuard take_lock() {
  auto lock = run(lock_token_store_file());
  if (!lock) throw std::runtime_error(error_set::traced_to_string(lock.error()));
  return std::move(*lock);
}

class CredentialBasePath : public TokenStoreTest {};

TEST_F(CredentialBasePath, FollowsTheAuthPathVariableWhenItHoldsText) {
  const std::string home = (temp_.path() / "home").string();
  const ScopedEnv home_env("HOME", home);
  const ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  const std::filesystem::path fallback = std::filesystem::path(home) / ".config/vesk";
  struct Case {
    std::optional<std::string> value;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"\xff\xfe", fallback},
      {"relative/dir", "relative/dir"},
      {"/abs/dir", "/abs/dir"},
  };
  for (const Case& c : cases) {
    const ScopedEnv auth("VESK_AUTH_PATH", c.value);
    auto path = credential_base_path(false);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, c.expected) << c.value.value_or("<unset>");
  }
  const ScopedEnv auth("VESK_AUTH_PATH", std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fallback));
  ASSERT_TRUE(credential_base_path(true).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(fallback));
  EXPECT_EQ(token_map_file_path(false).value(), fallback / "tokens.toml");
}

// Whether the path operations fail with "Failed to find base path" and log nothing.
bool fails_quietly_without_base_path() {
  LogCapture log(base::LogLevel::Trace);
  auto path = credential_base_path(true);
  auto map_path = token_map_file_path(true);
  auto key_path = fallback_secret_path(kEncryptionKeyName, true);
  return !path && path.error().inner.kind() == error_set::ErrorKind::Internal &&
         error_set::traced_to_string(path.error()) == "Failed to find base path" && !map_path &&
         error_set::traced_to_string(map_path.error()) == "Failed to find base path" && !key_path &&
         log.take().empty();
}

TEST_F(CredentialBasePath, WithoutAnyDirectoryEveryOperationFailsQuietly) {
  const ScopedEnv auth("VESK_AUTH_PATH", std::nullopt);
  const ScopedEnv home("HOME", std::nullopt);
  if (!base::user_project_dirs()) {
    EXPECT_TRUE(fails_quietly_without_base_path());
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the password database names a home directory";
  // A child process takes a user id that the password database does not know.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(54321) != 0) ::_exit(2);
    if (base::user_project_dirs()) ::_exit(3);
    ::_exit(fails_quietly_without_base_path() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CredentialBasePath, AFileInTheWayOfTheDirectoryIsAWarning) {
  temp_.write("auth", "not a directory");
  LogCapture log(base::LogLevel::Trace);
  auto path = credential_base_path(true);
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(error_set::traced_to_string(path.error()).starts_with("Failed to find base path: "));
  const auto records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].target, "vesk_credential::token_store");
  EXPECT_TRUE(records[0].message.starts_with("Failed to find base path: ")) << records[0].message;
}

class TokenMapFile : public TokenStoreTest {};

TEST_F(TokenMapFile, TheFirstLockCreatesTheDirectoryAndTheLockFileOnly) {
  {
    FileLockGuard lock = take_lock();
    EXPECT_TRUE(std::filesystem::exists(auth_dir() / "tokens.toml.lock"));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
  }
  EXPECT_TRUE(std::filesystem::exists(auth_dir() / "tokens.toml.lock"));
}

TEST_F(TokenMapFile, StoreCreatesTheFileAndKeepsTheModeOfAnExistingOne) {
  FileLockGuard lock = take_lock();
  ASSERT_TRUE(store_token_map(lock, one_entry_map()).has_value());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(token_file()), 0666 & ~mask);
  std::filesystem::permissions(token_file(), std::filesystem::perms(0640));
  ASSERT_TRUE(store_token_map(lock, TokenMap{}).has_value());
  EXPECT_EQ(mode_of(token_file()), 0640u);
  EXPECT_EQ(token_file_text(), "remotes = []\n");
}

TEST_F(TokenMapFile, AShorterMapLeavesNoTraceOfTheLongerOne) {
  FileLockGuard lock = take_lock();
  TokenMap longer = one_entry_map();
  for (int i = 0; i < 20; ++i) longer.remotes.push_back(one_entry_map("https://r" + std::to_string(i)).remotes[0]);
  ASSERT_TRUE(store_token_map(lock, longer).has_value());
  ASSERT_TRUE(store_token_map(lock, one_entry_map()).has_value());
  EXPECT_EQ(token_file_text(), render_token_map(one_entry_map()).value());
  EXPECT_EQ(load_token_map(lock).value(), one_entry_map());
  // No file but the map and its lock is left in the directory.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(auth_dir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(TokenMapFile, AFailedStoreKeepsThePreviousFileWhole) {
  FileLockGuard lock = take_lock();
  ASSERT_TRUE(store_token_map(lock, one_entry_map()).has_value());
  const std::string before = token_file_text();
  TokenMap bigger = one_entry_map();
  bigger.remotes[0].remote.assign(8192, 'x');

  // A file-size limit makes the write fail part-way, as a full disk would.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  LogCapture log(base::LogLevel::Trace);
  auto stored = store_token_map(lock, bigger);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(error_set::traced_to_string(stored.error()).starts_with("Failed to store token map: "));
  const auto records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_TRUE(records[0].message.starts_with("Failed to store token map: ")) << records[0].message;
  EXPECT_EQ(token_file_text(), before);
  EXPECT_EQ(load_token_map(lock).value(), one_entry_map());
}

TEST_F(TokenMapFile, LoadFailuresAreLoggedByCause) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    uint32_t level;
    std::string log_prefix;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 2, "Failed to load token map file: "},
      {"empty", "", 4, "Failed to parse token map file in "},
      {"whitespace", " \n\n", 4, "Failed to parse token map file in "},
      {"not toml", "remotes = [", 4, "Failed to parse token map file in "},
      {"not utf-8", "remotes = [] # \xff\n", 4, "Failed to read token map file in "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(token_file());
    if (c.content) write_token_file(*c.content);
    FileLockGuard lock = take_lock();
    LogCapture log(base::LogLevel::Trace);
    auto map = load_token_map(lock);
    ASSERT_FALSE(map.has_value()) << c.name;
    EXPECT_EQ(map.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_TRUE(error_set::traced_to_string(map.error()).starts_with("Failed to load token map: ")) << c.name;
    const auto records = log.take();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].level, c.level) << c.name;
    EXPECT_TRUE(records[0].message.starts_with(c.log_prefix)) << c.name << ": " << records[0].message;
    if (c.content) {
      EXPECT_NE(records[0].message.find(token_file().string()), std::string::npos) << c.name;
    }
  }
}

TEST_F(TokenMapFile, AFieldlessIdentityIsWrittenBackWithItsDefaults) {
  write_token_file("[[remotes]]\nremote = \"https://a\"\nkept = false\n[[remotes.token]]\nuser_id = \"u\"\ntoken = \"t\"\nx = 1\n");
  FileLockGuard lock = take_lock();
  auto map = load_token_map(lock);
  ASSERT_TRUE(map.has_value());
  ASSERT_TRUE(store_token_map(lock, *map).has_value());
  EXPECT_EQ(token_file_text(),
            "[[remotes]]\nremote = \"https://a\"\n\n[[remotes.token]]\nuser_id = \"u\"\ntoken = \"t\"\n"
            "acceptable_root_domains = []\n");
}

TEST_F(TokenMapFile, ReloadReplacesTheCacheOnlyWithAMapThatWasRead) {
  FileLockGuard lock = take_lock();
  std::optional<TokenMap> cache;
  reload_token_map(lock, cache);
  EXPECT_FALSE(cache.has_value());
  cache = one_entry_map("https://cached");
  reload_token_map(lock, cache);
  EXPECT_EQ(cache, one_entry_map("https://cached"));
  write_token_file("not toml [");
  reload_token_map(lock, cache);
  EXPECT_EQ(cache, one_entry_map("https://cached"));
  ASSERT_TRUE(store_token_map(lock, one_entry_map()).has_value());
  reload_token_map(lock, cache);
  EXPECT_EQ(cache, one_entry_map());
}

TEST_F(TokenMapFile, ClearingEmptiesTheFileAndACachedMapButCreatesNoCache) {
  write_token_file(render_token_map(one_entry_map()).value());
  ASSERT_TRUE(run(clear_user_tokens()).has_value());
  EXPECT_EQ(token_file_text(), "remotes = []\n");
  EXPECT_FALSE(token_store_mutex().cache.has_value());

  token_store_mutex().cache = one_entry_map();
  ASSERT_TRUE(run(clear_user_tokens()).has_value());
  EXPECT_EQ(token_store_mutex().cache, TokenMap{});
}

}  // namespace
}  // namespace vesk::credential
