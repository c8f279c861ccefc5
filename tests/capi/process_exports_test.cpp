// The process-wide exports that stand alone, through the shared library.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capi/self_child.h"
#include "vesk/vesk.h"

// Checks the version text, the user directory and the event type reader through the exported
// functions. The user directory is settled once per process, so each environment needs a process
// of its own: run_child starts this executable again with a marker variable, and the initializer
// of child_mode prints the directory and exits before main. The tests then compare the printed
// text with the path expected for that environment.
extern char** environ;

namespace {

constexpr const char* kChildVariable = "VESK_TEST_PRINT_USER_DIRECTORY";

// In a child started by run_child: print vesk_user_directory once, then leave before any test runs.
const bool child_mode = [] {
  // Only the presence of the variable counts; a normal test run gets false here and goes on to
  // main.
  if (std::getenv(kChildVariable) == nullptr) return false;
  const char* first = vesk_user_directory();
  const char* second = vesk_user_directory();
  // A second call that returns another pointer adds a suffix to the output, so the path
  // comparisons in the parent fail as well.
  std::printf("%s%s", first, first == second ? "" : "<different pointer>");
  std::fflush(stdout);
  // _exit does not flush stdio, hence the fflush before it.
  _exit(0);
}();

// Runs this executable with exactly `env` and returns what it printed.
std::string run_child(std::vector<std::string> env) {
  env.push_back(std::string(kChildVariable) + "=1");
  vesk_test::ChildOutcome child = vesk_test::run_self(std::move(env));
  EXPECT_EQ(child.exit_code, 0);
  return child.out;
}

// Returns the directory a child reports with HOME unset, with the /.config/vesk part included, or
// an empty text if it finds none. The child inherits nothing, so the sanitizer options are passed
// on by hand.
std::string passwd_home() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env;
  if (asan) env.push_back(std::string("ASAN_OPTIONS=") + asan);
  return run_child(env);
}

TEST(Version, IsTheSameStaticText) {
  const char* first = vesk_version();
  EXPECT_EQ(first, vesk_version());
  EXPECT_STREQ(first, "0.8.5+312");
  EXPECT_EQ(std::strlen(first), 9u);
}

struct DirectoryCase {
  const char* name;
  std::vector<std::string> env;
  std::string expected;
};

TEST(UserDirectory, FollowsTheBaseDirectoryConvention) {
  const std::vector<DirectoryCase> cases = {
      {"home only", {"HOME=/home/u"}, "/home/u/.config/vesk"},
      {"absolute config home", {"HOME=/home/u", "XDG_CONFIG_HOME=/cfg"}, "/cfg/vesk"},
      {"relative config home ignored", {"HOME=/home/u", "XDG_CONFIG_HOME=cfg"}, "/home/u/.config/vesk"},
      {"empty config home ignored", {"HOME=/home/u", "XDG_CONFIG_HOME="}, "/home/u/.config/vesk"},
      {"config home without HOME", {"XDG_CONFIG_HOME=/cfg"}, "/cfg/vesk"},
      {"data home does not matter", {"HOME=/home/u", "XDG_DATA_HOME=/data"}, "/home/u/.config/vesk"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    EXPECT_EQ(run_child(env), c.expected) << c.name;
  }
}

TEST(UserDirectory, EmptyHomeFallsBackToThePasswordDatabase) {
  std::vector<std::string> env = {"HOME="};
  const std::string unset = passwd_home();
  EXPECT_EQ(run_child(env), unset);
  // Either the password database has a home for this user, or there is none at all.
  if (!unset.empty()) {
    EXPECT_EQ(unset.substr(unset.size() - std::strlen("/.config/vesk")), "/.config/vesk");
  }
}

TEST(UserDirectory, IsComputedOnceForTheProcess) {
  const char* first = vesk_user_directory();
  // A copy of the text, because first and second are the same pointer and a rewrite in place would
  // otherwise go unnoticed.
  const std::string text = first;
  setenv("HOME", "/somewhere/else", 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
  const char* second = vesk_user_directory();
  EXPECT_EQ(first, second);
  EXPECT_EQ(text, second);
}

TEST(EventType, ReadsTheFirstWord) {
  EXPECT_EQ(vesk_event_type(nullptr), 0u);
  VeskEvent event{};
  event.type = 2;
  EXPECT_EQ(vesk_event_type(&event), 2u);
}

}  // namespace
