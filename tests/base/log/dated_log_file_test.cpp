#include "base/log/dated_log_file.h"
#include "base/log/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

// Sets TZ for the duration of a test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

int64_t utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void touch(const fs::path& path, const std::string& content, int64_t mtime = 0) {
  std::ofstream(path) << content;
  if (mtime != 0) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

class DatedLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("vesk-log-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  DatedLogFile open(uint64_t retention = 8) {
    auto file = DatedLogFile::open(dir_, "vesk", retention, [this] { return *now_; });
    EXPECT_TRUE(file) << (file ? "" : file.error().message);
    return std::move(*file);
  }
  void write(DatedLogFile& file, const std::string& text) {
    auto written = file.write_all(text);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
  }

  fs::path dir_;
  std::shared_ptr<int64_t> now_ = std::make_shared<int64_t>(0);
};

TEST_F(DatedLogFileTest, FirstWriteAfterLocalMidnightMovesTheDayToItsDatedName) {
  ScopedTimeZone zone("UTC0");
  *now_ = utc(2026, 12, 14, 23, 59, 50);
  auto file = open();
  EXPECT_TRUE(fs::exists(dir_ / "vesk.log"));
  write(file, "before\n");
  *now_ = utc(2026, 12, 15, 0, 0, 0);
  write(file, "after\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log.2026-12-14"), "before\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log"), "after\n");
  EXPECT_TRUE(fs::exists(dir_ / "lock"));
  EXPECT_EQ(file.date(), "2026-12-15");
}

TEST_F(DatedLogFileTest, RotationFollowsLocalMidnightOfTheZone) {
  struct Case {
    const char* zone;
    int64_t last_of_day;
    int64_t first_of_next;
    const char* dated;
  };
  const Case cases[] = {
      // Five hours east of UTC: local midnight is 19:00 UTC.
      {"AAA-5", utc(2026, 12, 14, 18, 59, 59), utc(2026, 12, 14, 19), "vesk.log.2026-12-14"},
      // Clocks go forward at midnight on 2026-10-18: the day starts at 01:00 local (03:00 UTC).
      {"AAA3BBB,M10.3.0/0,M2.3.0/1", utc(2026, 10, 18, 2, 59, 59), utc(2026, 10, 18, 3),
       "vesk.log.2026-10-17"},
      // A 23-hour day: 2026-03-29 in central Europe ends at 22:00 UTC.
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 3, 29, 21, 59, 59), utc(2026, 3, 29, 22),
       "vesk.log.2026-03-29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    fs::remove_all(dir_);
    *now_ = c.last_of_day - 3600;
    auto file = open();
    *now_ = c.last_of_day;
    write(file, "late\n");
    EXPECT_FALSE(fs::exists(dir_ / c.dated));
    *now_ = c.first_of_next;
    write(file, "early\n");
    EXPECT_EQ(read_file(dir_ / c.dated), "late\n");
    EXPECT_EQ(read_file(dir_ / "vesk.log"), "early\n");
  }
}

TEST_F(DatedLogFileTest, OpeningMovesAFileLastWrittenOnAnEarlierDayAndAppendsToTodays) {
  ScopedTimeZone zone("UTC0");
  fs::create_directories(dir_);
  *now_ = utc(2026, 12, 15, 10);
  touch(dir_ / "vesk.log", "old\n", utc(2026, 12, 14, 9));
  {
    auto file = open();
    write(file, "new\n");
  }
  EXPECT_EQ(read_file(dir_ / "vesk.log.2026-12-14"), "old\n");
  touch(dir_ / "vesk.log", "today\n", utc(2026, 12, 15, 9));
  auto file = open();
  write(file, "more\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log"), "today\nmore\n");
}

TEST_F(DatedLogFileTest, AnotherWritersRotationIsNotRepeated) {
  ScopedTimeZone zone("UTC0");
  *now_ = utc(2026, 12, 14, 12);
  auto file = open();
  write(file, "mine\n");
  touch(dir_ / "vesk.log.2026-12-14", "theirs\n");
  *now_ = utc(2026, 12, 15, 1);
  write(file, "next\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log.2026-12-14"), "theirs\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log"), "mine\nnext\n");
}

TEST_F(DatedLogFileTest, RetentionDeletesTheOldestDatedFilesOnly) {
  ScopedTimeZone zone("UTC0");
  fs::create_directories(dir_);
  for (int day = 1; day <= 9; ++day) touch(dir_ / ("vesk.log.2026-11-0" + std::to_string(day)), "x");
  touch(dir_ / "other.log.2026-10-01", "keep");
  touch(dir_ / "vesk.logs", "keep");
  *now_ = utc(2026, 12, 14, 12);
  auto file = open(8);
  write(file, "line\n");
  *now_ = utc(2026, 12, 15, 0);
  write(file, "line\n");
  EXPECT_FALSE(fs::exists(dir_ / "vesk.log.2026-11-01"));
  EXPECT_FALSE(fs::exists(dir_ / "vesk.log.2026-11-02"));
  EXPECT_TRUE(fs::exists(dir_ / "vesk.log.2026-11-03"));
  EXPECT_TRUE(fs::exists(dir_ / "vesk.log.2026-12-14"));
  EXPECT_TRUE(fs::exists(dir_ / "other.log.2026-10-01"));
  EXPECT_TRUE(fs::exists(dir_ / "vesk.logs"));
}

TEST_F(DatedLogFileTest, WithoutAFileWritesFailUntilARotationOpensOne) {
  ScopedTimeZone zone("UTC0");
  *now_ = utc(2026, 12, 14, 12);
  auto file = open();
  touch(dir_ / "vesk.log.2026-12-14", "theirs\n");
  fs::remove(dir_ / "vesk.log");
  fs::create_directory(dir_ / "vesk.log");  // the reopen after rotation fails
  *now_ = utc(2026, 12, 15, 1);
  auto failed = file.write(std::string_view("lost\n"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().code);
  *now_ = utc(2026, 12, 14, 13);  // clock set back: no rotation due, no file
  auto unavailable = file.write(std::string_view("lost\n"));
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "log file not available");
  EXPECT_FALSE(unavailable.error().code);
  fs::remove(dir_ / "vesk.log");
  *now_ = utc(2026, 12, 15, 2);
  write(file, "back\n");
  EXPECT_EQ(read_file(dir_ / "vesk.log"), "back\n");
}

TEST(NextLocalMidnight, FollowsTheZoneRulesAcrossClockChanges) {
  struct Case {
    const char* zone;
    int64_t now;
    int64_t expected;
    const char* what;
  };
  // AAA3BBB: clocks go forward at local midnight on 2026-10-18 (no 00:00 that day) and back from
  // 01:00 to 00:00 on 2027-02-21 (00:00 happens twice). CET: forward at 02:00 on 2026-03-29.
  const char* south = "AAA3BBB,M10.3.0/0,M2.3.0/1";
  const char* central = "CET-1CEST,M3.5.0,M10.5.0/3";
  const Case cases[] = {
      {"UTC0", utc(2026, 12, 14, 23, 59, 59), utc(2026, 12, 15, 0), "plain day"},
      {south, utc(2026, 10, 17, 15), utc(2026, 10, 18, 3), "missing midnight gives 01:00"},
      {south, utc(2027, 2, 20, 15), utc(2027, 2, 21, 2), "repeated midnight gives the earlier"},
      {central, utc(2026, 3, 28, 12), utc(2026, 3, 28, 23), "23-hour day starts at midnight"},
      {central, utc(2026, 3, 29, 12), utc(2026, 3, 29, 22), "day after the change"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(next_local_midnight(c.now), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vesk::base

namespace vesk::base {
namespace {

TEST_F(DatedLogFileTest, WriterThreadAppendsEverySubmittedLineInOrder) {
  ScopedTimeZone zone("UTC0");
  *now_ = utc(2026, 12, 14, 12);
  {
    LogWriter writer(open());
    for (int i = 0; i < 100; ++i) writer.submit("line " + std::to_string(i));
  }
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(read_file(dir_ / "vesk.log"), expected);
}

}  // namespace
}  // namespace vesk::base
