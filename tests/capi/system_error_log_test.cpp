// A failed operating-system step inside the library reaches the host's log file with the system's
// reason, while the call itself reports only its own error.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "capi/frame_host.h"
#include "support/scoped_death_test_style.h"

namespace {

using vesk_test::Common;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

bool log_holds(const std::filesystem::path& file, const std::string& text) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The current directory is removed in a fresh child process, so reading it fails there only.
TEST(SystemErrorLog, UnreadableCurrentDirectoryIsLoggedWithItsReason) {
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  EXPECT_EXIT(
      {
        ScopedEnv local_mode("VESK_USE_SERVICE", std::nullopt);
        TempDir temp;
        const std::string directory = (temp.path() / "logs").string();
        const std::string prefix = "cwd-test";
        VeskLogConfig config{};
        config.enabled = 1;
        config.directory = vesk_test::view_of(directory);
        config.file_prefix = vesk_test::view_of(prefix);
        vesk_log_configure(&config);
        const auto gone = temp.path() / "gone";
        std::filesystem::create_directory(gone);
        if (chdir(gone.c_str()) != 0) std::exit(2);
        std::filesystem::remove(gone);

        VeskBranchListArgs list{};
        Common relative("repo");
        const int32_t code = vesk_branch_list(relative.get(), &list, nullptr, nullptr);
        const bool logged = log_holds(temp.path() / "logs" / "cwd-test.log",
                                      "[vesk_revision::error] failed to get current working directory: "
                                      "No such file or directory | IoError { code: 2");
        std::error_code ignored;
        std::filesystem::remove_all(temp.path(), ignored);
        std::exit(code != 0 && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
