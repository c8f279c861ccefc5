/*
 * Checks how raw path texts become repository paths. Normalizing rewrites a text without looking
 * at the file system, and relative input is placed below the current directory. One entry point
 * takes texts relative to the repository, another takes file system paths and cuts off the
 * repository root. Both refuse bad input as an invalid path, whereas a failure to make a path
 * absolute is an internal error and is logged.
 */
#include "revision/path/resolve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../util/log_capture.h"
#include "error_set/error_log.h"

namespace vesk::revision {
namespace {

using namespace std::string_literals;

TEST(NormalizePathText, RewritesLexically) {
  struct Case {
    std::string input, expected;
  };
  // A parent step cannot climb above an absolute root, so /a/../../b gives /b, but a leading ".."
  // of a relative text stays. Repeats are not fully collapsed: a///b keeps two slashes and a/././b
  // keeps one dot step. A trailing slash survives too.
  const Case cases[] = {
      {"\\\\?\\C:\\repo\\a", "C:/repo/a"},
      {"\\\\.\\pipe\\x", "pipe/x"},
      {"a/b/../c", "a/c"},
      {"/a/../../b", "/b"},
      {"../a", "../a"},
      {"a/..", ""},
      {"./a", "a"},
      {"a/.", "a"},
      {"././a/./.", "a"},
      {"/home/u/./repo/", "/home/u/repo/"},
      {"a///b", "a//b"},
      {"a/././b", "a/./b"},
      {"a\\b\\", "a/b/"},
      {"", ""},
      {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path_text(c.input), c.expected) << c.input;
}

TEST(NormalizeRepositoryPath, MakesAbsolute) {
  EXPECT_EQ(normalize_repository_path("/srv/repo/")->native(), "/srv/repo/");
  EXPECT_EQ(normalize_repository_path("/srv/x/../repo")->native(), "/srv/repo");
  auto cwd = std::filesystem::current_path();
  EXPECT_EQ(*normalize_repository_path("repo"), cwd / "repo");
}

// Every way a text relative to the repository is accepted or refused.
TEST(RepoPathFromRelative, AcceptsOrRefuses) {
  struct Case {
    std::string input;
    std::optional<std::string> text;  // none: refused with InvalidPath
    std::string lower = {};
  };
  // Parent steps are refused and never resolved, so even a/.., which would end at the root, fails.
  // At the start any text beginning with two dots fails, as ..a does, while a/..b passes. A colon
  // is refused wherever it stands. Repeated slashes collapse completely here, unlike in
  // normalize_path_text.
  const Case cases[] = {
      {"", ""},
      {".", ""},
      {"a", "a", "a"},
      {"/a/b/", "a/b", "a/b"},
      {"\\a\\b\\", "a/b", "a/b"},
      {"./a", "a", "a"},
      {"a//b", "a/b", "a/b"},
      {"a///b", "a/b", "a/b"},
      {"a/./b/.", "a/b", "a/b"},
      {"A/B", "A/B", "a/b"},
      {"\xC3\x84/\xCE\xA3\xCE\x91\xCE\xA3", "\xC3\x84/\xCE\xA3\xCE\x91\xCE\xA3", "\xC3\xA4/\xCF\x83\xCE\xB1\xCF\x82"},
      {"a/...", "a/...", "a/..."},
      {"a/..b", "a/..b", "a/..b"},
      {"..", std::nullopt},
      {"..a", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../etc/x", std::nullopt},
      {"a/..", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"./../x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"x:y", std::nullopt},
      {"a/C:/x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"a\0b"s, std::nullopt},
      {"a/b\0"s, std::nullopt},
      {"a/\xFF", std::nullopt},
      {"\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = repo_path_from_relative(c.input);
    if (c.text) {
      ASSERT_TRUE(result) << c.input;
      EXPECT_EQ(result->text(), *c.text) << c.input;
      EXPECT_EQ(result->lower(), c.lower) << c.input;
      auto buffers = repo_path_buf_from_relative(c.input);
      EXPECT_EQ(buffers->text, *c.text);
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_TRUE(is_invalid_path(result.error())) << c.input;
      // The refusal is traced from a single place.
      EXPECT_EQ(result.error().trace.locations.size(), 1u);
    }
  }
  EXPECT_EQ(repo_path_from_relative("..x").error().inner.text(), "..x");
}

TEST(ResolveFsPath, PlacesPathBelowRoot) {
  struct Case {
    std::string root, path;
    std::optional<std::string> text;  // none: refused with InvalidPath
    std::string lower = {};
  };
  // The root is matched without regard to case, but the rest keeps its spelling: /R/A below /r
  // gives A. Since /İ also matches the longer i̇ form, the cut cannot be taken from the root's
  // byte length. Matching stops at component borders, so /rx/y is outside /r, and parent steps are
  // resolved before the comparison, so /r/a/../../etc counts as /etc.
  const Case cases[] = {
      {"/r", "", ""},
      {"/r", ".", ""},
      {"", "", ""},
      {"/r", "/r/a/B", "a/B", "a/b"},
      {"/r", "/R/A", "A", "a"},
      {"/r", "/r", ""},
      {"/r", "/r/", ""},
      {"/r/", "/r/a", "a", "a"},
      {"/r", "/r//a///b/", "a/b", "a/b"},
      {"/r", "/r/./a/./b", "a/b", "a/b"},
      {"/r", "/r/a/../b", "b", "b"},
      {"/", "/etc/x", "etc/x", "etc/x"},
      {"/Stra\xC3\x9F" "e", "/stra\xC3\x9F" "e/\xC3\x84", "\xC3\x84", "\xC3\xA4"},
      {"/\xC4\xB0", "/i\xCC\x87/x", "x", "x"},
      {"/r", "/x/y", std::nullopt},
      {"/r", "/rx/y", std::nullopt},
      {"/r", "/r/../etc/passwd", std::nullopt},
      {"/r", "/r/a/../../etc", std::nullopt},
      {"/r", "/r/a\0b"s, std::nullopt},
      {"/r", "/r/\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = resolve_fs_path(c.root, c.path);
    if (c.text) {
      ASSERT_TRUE(result) << c.root << " " << c.path;
      EXPECT_EQ(result->text, *c.text) << c.path;
      EXPECT_EQ(result->lower, c.lower) << c.path;
      EXPECT_TRUE(fs_path_in_repository(c.root, c.path));
    } else {
      ASSERT_FALSE(result) << c.root << " " << c.path;
      EXPECT_TRUE(is_invalid_path(result.error())) << c.path;
      EXPECT_FALSE(fs_path_in_repository(c.root, c.path));
    }
  }
  // The error carries the normalized path, not the text as it was passed in.
  EXPECT_EQ(resolve_fs_path("/r", "/x/../y").error().inner.text(), "/y");
}

TEST(ResolveFsPath, RelativeInputsUseTheCurrentDirectory) {
  auto cwd = std::filesystem::current_path().native();
  auto result = repo_path_from_fs_path(cwd, "sub/File");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text(), "sub/File");
  EXPECT_EQ(result->lower(), "sub/file");

  auto empty_root = resolve_fs_path("", "a");
  ASSERT_FALSE(empty_root);
  EXPECT_EQ(empty_root.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::display_string(*empty_root.error().inner.source()), "failed to resolve absolute path");
  // An empty root cannot be made absolute, which is an internal error and not a refusal, so it
  // does not count as proof that the path lies outside.
  EXPECT_TRUE(fs_path_in_repository("", "a")) << "only a refusal means outside";
}

// The muted query takes no arguments, so the test steers its answer through this global.
bool g_quiet = false;
bool quiet_for_test() { return g_quiet; }

// A path that cannot be made absolute is logged with the system's reason, unless the call is quiet.
TEST(ResolveFsPath, UnresolvableRootIsLoggedWithTheSystemReason) {
  testing::LogCapture capture;
  error_set::set_error_log_muted_query(&quiet_for_test);
  // The loud pass comes first, so the quiet pass finds no records only if take() has also emptied
  // the capture.
  for (bool quiet : {false, true}) {
    g_quiet = quiet;
    auto result = resolve_fs_path("", "a");
    ASSERT_FALSE(result);
    EXPECT_EQ(error_set::traced_to_string(result.error()), "failed to resolve absolute path");
    const auto records = capture.take();
    if (quiet) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 5u);
    EXPECT_EQ(records[0].target, "vesk_revision::error");
    EXPECT_EQ(records[0].message,
              "failed to resolve absolute path: cannot make an empty path absolute | "
              "StringError(\"cannot make an empty path absolute\")");
  }
  // The query is global state and would otherwise stay installed for later tests.
  error_set::set_error_log_muted_query(nullptr);
}

// The current directory is removed under a child process, so reading it fails there.
TEST(NormalizeRepositoryPathDeathTest, UnreadableCurrentDirectoryIsAnInternalError) {
  // The directory change happens only in the child, so relative paths in other tests are
  // unaffected. Exit code 2 means that the child could not enter the directory and 1 that a check
  // failed; only 0 passes. The process id in the directory name keeps parallel runs apart.
  EXPECT_EXIT(
      {
        testing::LogCapture capture;
        const auto dir = std::filesystem::temp_directory_path() / ("vesk-cwd-" + std::to_string(getpid()));
        std::filesystem::create_directory(dir);
        if (chdir(dir.c_str()) != 0) std::exit(2);
        std::filesystem::remove(dir);
        const auto result = normalize_repository_path("repo");
        const bool failed = !result && result.error().inner.kind() == error_set::ErrorKind::Internal &&
                            error_set::traced_to_string(result.error()) == "failed to get current working directory";
        const bool logged = capture.contains("failed to get current working directory: ");
        // The fixed error starts at its own origin, with no message, wherever it is raised.
        const auto& frames = result.error().trace.locations;
        const bool origin = frames.size() == 1 && frames[0].file == "vesk-revision/src/util/path" &&
                            frames[0].line == 14 && frames[0].column == 1 && !frames[0].context;
        std::exit(failed && logged && origin ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(normalize_repository_path("/abs")->native(), "/abs") << "absolute texts never read the directory";
}

}  // namespace
}  // namespace vesk::revision
