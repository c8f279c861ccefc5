#include "base/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace vesk::base {
namespace {

struct LogRecord {
  uint32_t level;
  std::string target;
  std::string message;
};

std::mutex recorded_lock;
std::vector<LogRecord> recorded;

void recording_sink(uint32_t level, std::string_view target, std::string_view message) {
  std::lock_guard guard(recorded_lock);
  recorded.push_back({level, std::string(target), std::string(message)});
}

std::vector<std::string> other_sink_messages;
void other_sink(uint32_t, std::string_view, std::string_view message) {
  other_sink_messages.emplace_back(message);
}

// An argument that counts how often it is formatted.
struct Counted {
  int* formats;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded.clear();
    set_log_sink(recording_sink);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_level(LogLevel::None);
  }
};

}  // namespace
}  // namespace vesk::base

template <>
struct fmt::formatter<vesk::base::Counted> : fmt::formatter<int> {
  auto format(const vesk::base::Counted& counted, fmt::format_context& ctx) const {
    ++*counted.formats;
    return fmt::formatter<int>::format(*counted.formats, ctx);
  }
};

namespace vesk::base {
namespace {

TEST_F(LogTest, RecordsPassExactlyAtOrAboveTheThresholdAndBelowAreNeverFormatted) {
  struct Case {
    LogLevel threshold;
    LogLevel level;
    bool passes;
  };
  const Case cases[] = {
      {LogLevel::None, LogLevel::Debug, true},  {LogLevel::Debug, LogLevel::Debug, true},
      {LogLevel::Debug, LogLevel::Error, true}, {LogLevel::Info, LogLevel::Debug, false},
      {LogLevel::Info, LogLevel::Warn, true},   {LogLevel::Error, LogLevel::Warn, false},
      {LogLevel::Error, LogLevel::Error, true}, {static_cast<LogLevel>(9), LogLevel::Error, false},
  };
  for (const auto& c : cases) {
    recorded.clear();
    set_log_level(c.threshold);
    int formats = 0;
    VESK_LOG_AT(c.level, "vesk_base::log", "value {}", Counted{&formats});
    SCOPED_TRACE(fmt::format("threshold {} level {}", c.threshold, c.level));
    EXPECT_EQ(formats, c.passes ? 1 : 0);
    ASSERT_EQ(recorded.size(), c.passes ? 1u : 0u);
    if (c.passes) {
      EXPECT_EQ(recorded[0].level, static_cast<uint32_t>(c.level));
      EXPECT_EQ(recorded[0].target, "vesk_base::log");
      EXPECT_EQ(recorded[0].message, "value 1");
    }
  }
}

TEST_F(LogTest, LevelMacrosUseTheirLevels) {
  set_log_level(LogLevel::Debug);
  VESK_LOG_DEBUG("t", "d");
  VESK_LOG_INFO("t", "i {}", 1);
  VESK_LOG_WARN("t", "w {} {}", "a", 2);
  VESK_LOG_ERROR("t", "e");
  ASSERT_EQ(recorded.size(), 4u);
  std::vector<uint32_t> levels;
  for (const auto& r : recorded) levels.push_back(r.level);
  EXPECT_EQ(levels, (std::vector<uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(recorded[2].message, "w a 2");
}

TEST_F(LogTest, WithoutASinkRecordsAreDroppedAndASecondSinkReplacesTheFirst) {
  set_log_sink(nullptr);
  emit_log_record(5, "t", "dropped");
  set_log_sink(other_sink);
  set_log_sink(recording_sink);
  emit_log_record(3, "t", "kept");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].message, "kept");
  EXPECT_TRUE(other_sink_messages.empty());
}

TEST_F(LogTest, SinkMayRunOnSeveralThreadsAtOnce) {
  static std::atomic<int> inside{0};
  static std::atomic<int> most{0};
  static std::barrier meeting(2);
  set_log_sink([](uint32_t, std::string_view, std::string_view) {
    int now = ++inside;
    most = std::max(most.load(), now);
    meeting.arrive_and_wait();
    --inside;
  });
  std::thread a([] { emit_log_record(3, "t", "a"); });
  std::thread b([] { emit_log_record(3, "t", "b"); });
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 2);
}

TEST(LogLevelName, DisplaysTheFixedNamesWithoutPadding) {
  const std::pair<LogLevel, const char*> cases[] = {
      {LogLevel::None, "None"}, {LogLevel::Trace, "Trace"}, {LogLevel::Debug, "Debug"},
      {LogLevel::Info, "Info"}, {LogLevel::Warn, "Warn"},   {LogLevel::Error, "Error"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(fmt::format("{}", level), name);
    EXPECT_EQ(fmt::format("{:>10}", level), name);
  }
}

}  // namespace
}  // namespace vesk::base
