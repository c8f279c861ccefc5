// Log lines written to the log file: every line of a call carries its call id (the given one, or
// the one made for it), lines written outside any call carry "-".
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "capi/frame_host.h"

namespace {

using vesk_test::Common;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

// A file that does not exist yet yields an empty list, because the first getline fails, so callers
// can poll before the log is created.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the file holds `count` lines matching `pattern`; returns those lines.
std::vector<std::string> wait_for_lines(const std::filesystem::path& file, const std::regex& pattern, size_t count) {
  std::vector<std::string> matching;
  // Up to 2000 tries with 10 ms pauses give the lines about 20 seconds to appear. Running out of
  // tries is not reported here: the caller gets fewer lines than it asked for and must check the
  // size.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // Each try reads the whole file again, so matches kept from the previous try would be counted
    // twice.
    matching.clear();
    for (const auto& line : read_lines(file)) {
      if (std::regex_search(line, pattern)) matching.push_back(line);
    }
    if (matching.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return matching;
}

TEST(LogLines, CarryTheCallIdOrAHyphen) {
  ScopedEnv local_mode("VESK_USE_SERVICE", std::nullopt);
  TempDir temp;
  const auto repository = vesk_test::make_repository(temp.path() / "repo");
  const auto logs = temp.path() / "logs";
  // view_of stores only a pointer and a length, so the directory and prefix need named strings
  // that outlive the configure call.
  const std::string directory = logs.string();
  const std::string prefix = "frame-test";
  VeskLogConfig config{};
  config.enabled = 1;
  config.directory = vesk_test::view_of(directory);
  config.file_prefix = vesk_test::view_of(prefix);
  ASSERT_EQ(vesk_log_configure(&config), 0);
  const auto file = logs / "frame-test.log";

  VeskRevisionMetadataClearArgs create{};
  Common given(repository.string(), "given-call-7");
  EXPECT_EQ(vesk_revision_metadata_clear(given.get(), &create, nullptr, nullptr), -1);
  // The alternatives at the end match the start, arguments and finish records, one line each,
  // hence the count of 3.
  const std::regex given_line(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[given-call-7\] \[Debug\] \[vesk::util\] (Executing|Command|Finished) )");
  EXPECT_EQ(wait_for_lines(file, given_line, 3).size(), 3u);

  VeskBranchListArgs list{};
  // No call id is given, so the view is empty and the library has to make one.
  Common generated(repository.string());
  EXPECT_EQ(vesk_branch_list(generated.get(), &list, nullptr, nullptr), -1);
  // The id must be a version 4 UUID: a 4 opens the third group and 8, 9, a or b the fourth. The
  // arguments line names VeskBranchListArgs, not vesk::branch::list, so only start and finish
  // match.
  const std::regex generated_line(
      R"(^\[[^\]]+\] \[([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\] \[Debug\] \[vesk::util\] .*vesk::branch::list)");
  const auto lines = wait_for_lines(file, generated_line, 2);
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first;
  std::smatch second;
  ASSERT_TRUE(std::regex_search(lines[0], first, generated_line));
  ASSERT_TRUE(std::regex_search(lines[1], second, generated_line));
  EXPECT_EQ(first[1], second[1]) << "start and finish of one call carry the same id";

  {
    ScopedEnv service("VESK_USE_SERVICE", "1");
    EXPECT_EQ(vesk_branch_list(generated.get(), &list, nullptr, nullptr), 1);
  }
  const std::regex outside(R"(^\[[^\]]+\] \[-\] \[Error\] \[vesk_revision::relay\] OS doesn't support IPC$)");
  EXPECT_EQ(wait_for_lines(file, outside, 1).size(), 1u);
}

TEST(LogLines, ConfigurationAlwaysReturnsZero) {
  // No directory can be created under /proc/self, so this log directory cannot be opened.
  const std::string unusable = "/proc/self/not-a-directory";
  VeskLogConfig config{};
  config.enabled = 1;
  config.directory = vesk_test::view_of(unusable);
  EXPECT_EQ(vesk_log_configure(&config), 0);
  EXPECT_EQ(vesk_log_configure(nullptr), 0);
}

}  // namespace
