// The engine's error log: a passing error is written once at level error under its own target,
// unless the installed question says the running call muted it; the error goes on unchanged.
#include "error_set/error_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/traced.h"

namespace vesk::error_set {
namespace {

struct Record {
  uint32_t level;
  std::string target;
  std::string message;
};

std::vector<Record>& records() {
  static std::vector<Record> captured;
  return captured;
}

void capture(uint32_t level, std::string_view target, std::string_view message) {
  records().push_back(Record{level, std::string(target), std::string(message)});
}

bool g_muted = false;
bool muted_for_test() { return g_muted; }

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    records().clear();
    g_muted = false;
    base::set_log_sink(&capture);
    base::set_log_level(base::LogLevel::Trace);
    set_error_log_muted_query(&muted_for_test);
  }
  void TearDown() override {
    set_error_log_muted_query(nullptr);
    base::set_log_sink(nullptr);
  }
};

Traced<RealizeError> branch_missing() {
  auto error = new_traced<RealizeError>(RevisionNotFound{"abc"});
  return forward_failure<RealizeError>(std::move(error), "realizing the tree", std::source_location::current());
}

TEST_F(ErrorLog, WritesTheDisplayTextAndReturnsTheErrorUnchanged) {
  const auto given = branch_missing();
  const std::string debug_before = traced_debug_string(given);
  const auto returned = log_and_convert_revision_error(branch_missing());
  EXPECT_EQ(traced_debug_string(returned), debug_before);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].level, 5u);
  EXPECT_EQ(records()[0].target, "vesk_revision::error");
  EXPECT_EQ(records()[0].message, traced_to_string(given));
}

TEST_F(ErrorLog, InternalErrorsShowTheirNewestContext) {
  auto error = trace_error_with_message<StateError>(new_string_error("disk gone"), "reading block");
  const auto returned = log_error(std::move(error));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].message, "reading block: disk gone");
  EXPECT_EQ(traced_to_string(returned), "reading block: disk gone");
}

TEST_F(ErrorLog, MutedCallWritesNothingButStillReturnsTheError) {
  g_muted = true;
  const auto returned = log_and_convert_revision_error(branch_missing());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(returned.inner.kind(), ErrorKind::RevisionNotFound);
  EXPECT_EQ(returned.trace.locations.size(), 2u);
}

TEST_F(ErrorLog, WithoutAQuestionNothingIsMuted) {
  set_error_log_muted_query(nullptr);
  log_error(branch_missing());
  EXPECT_EQ(records().size(), 1u);
}

Traced<PathError> cwd_unavailable() {
  return new_traced<PathError>(Internal{new_string_error("failed to get current working directory")});
}

TEST_F(ErrorLog, ReplacedSystemErrorReachesOnlyTheLog) {
  const std::error_code gone = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto returned =
      log_and_return_error(std::expected<std::string, std::error_code>(std::unexpect, gone), cwd_unavailable());
  ASSERT_FALSE(returned);
  EXPECT_EQ(traced_to_string(returned.error()), "failed to get current working directory");
  EXPECT_EQ(returned.error().trace.locations.size(), 1u) << "the prepared error is returned unchanged";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].level, 5u);
  EXPECT_EQ(records()[0].target, "vesk_revision::error");
  EXPECT_EQ(records()[0].message, "failed to get current working directory: " + gone.message() + " | " +
                                      debug_string(IoError(gone)));

  records().clear();
  const auto custom = log_and_return_error(std::expected<void, SharedError>(std::unexpect, new_string_error("no way")),
                                           cwd_unavailable());
  ASSERT_FALSE(custom);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].message, "failed to get current working directory: no way | StringError(\"no way\")");
}

TEST_F(ErrorLog, SucceededSystemStepGivesItsValueAndLogsNothing) {
  const auto value = log_and_return_error(std::expected<std::string, std::error_code>("here"), cwd_unavailable());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "here");
  EXPECT_TRUE(log_and_return_error(std::expected<void, std::error_code>(), cwd_unavailable()).has_value());
  EXPECT_TRUE(records().empty());
}

TEST_F(ErrorLog, MutedCallReplacesTheSystemErrorSilently) {
  g_muted = true;
  const auto returned = log_and_return_error(
      std::expected<int, std::error_code>(std::unexpect, std::make_error_code(std::errc::permission_denied)),
      cwd_unavailable());
  ASSERT_FALSE(returned);
  EXPECT_EQ(returned.error().inner.kind(), ErrorKind::Internal);
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace vesk::error_set
