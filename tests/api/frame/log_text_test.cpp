// Texts of the command log and the log file: the elapsed seconds of the finish record and the form
// of a log line.
#include <gtest/gtest.h>

#include "api/frame/command_log.h"
#include "api/log/log_sink.h"

namespace vesk::api {
namespace {

TEST(CommandLogText, ElapsedSecondsHaveTwoDecimals) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* expected;
  };
  using namespace std::chrono_literals;
  const std::vector<Case> cases = {
      {0ns, "0.00"}, {4ms, "0.00"}, {1500ms, "1.50"}, {125300ms, "125.30"}, {-5ms, "0.00"}, {2s + 999999999ns, "3.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLog::format_elapsed(c.elapsed), c.expected) << c.elapsed.count();
}

TEST(LogLineText, BracketedFieldsThenTheMessage) {
  struct Case {
    int64_t millis;
    std::string call_id;
    uint32_t level;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "-", 2, "[1970-01-01T00:00:00.000Z] [-] [Debug] [vesk::util] text"},
      {1765900231045, "given-id", 5, "[2025-12-16T15:50:31.045Z] [given-id] [Error] [vesk::util] text"},
      {1765900231999, "x", 3, "[2025-12-16T15:50:31.999Z] [x] [Info] [vesk::util] text"},
      {1765900231000, "x", 4, "[2025-12-16T15:50:31.000Z] [x] [Warn] [vesk::util] text"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.millis, c.call_id, c.level, "vesk::util", "text"), c.expected);
}

}  // namespace
}  // namespace vesk::api
