// The engine's error log: a passing error is written once at level error under its own target,
// unless the installed question says the running call muted it; the error goes on unchanged.
#include "error_set/error_log.h"
#include "error_set/error_replacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/traced.h"

namespace vesk::error_set {
namespace {

// One call of the log sink. The strings are copies, because the sink is handed views and the tests
// read the records after the call has returned.
struct Record {
  uint32_t level;
  std::string target;
  std::string message;
};

// The list outlives a single test, so the fixture empties it before each one. Tests with several
// steps also clear it between them, to count the records of one step alone.
std::vector<Record>& records() {
  static std::vector<Record> captured;
  return captured;
}

void capture(uint32_t level, std::string_view target, std::string_view message) {
  records().push_back(Record{level, std::string(target), std::string(message)});
}

// The question is installed as a plain function, which cannot capture anything, so its answer is
// kept in a global that the tests switch.
bool g_muted = false;
bool muted_for_test() { return g_muted; }

// Installs the capturing sink and the mute question, which are shared by the whole process, and
// takes both out again so that later tests do not reach them. The threshold starts at Trace, so by
// default a missing record means the call was muted or had nothing to log, not that its level was
// filtered.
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

// The error has two frames, one from its creation and one from forwarding it with a message. The
// muted test relies on that count.
Traced<RealizeError> branch_missing() {
  auto error = new_traced<RealizeError>(RevisionNotFound{"abc"});
  return forward_failure<RealizeError>(std::move(error), "realizing the tree", std::source_location::current());
}

TEST_F(ErrorLog, WritesTheDisplayTextAndReturnsTheErrorUnchanged) {
  // The helper is called twice because the logging call consumes its error. Both calls record the
  // same positions inside the helper, so the debug texts can be compared, and their equality shows
  // that logging adds no frame.
  const auto given = branch_missing();
  const std::string debug_before = traced_debug_string(given);
  const auto returned = log_and_convert_revision_error(branch_missing());
  EXPECT_EQ(traced_debug_string(returned), debug_before);
  ASSERT_EQ(records().size(), 1u);
  // The sink receives the level as a number, and error level arrives as 5.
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
  // The fixture has installed a question, so it is removed first. A null question is allowed and
  // means that no call counts as muted.
  set_error_log_muted_query(nullptr);
  log_error(branch_missing());
  EXPECT_EQ(records().size(), 1u);
}

// The prepared error for the tests of replaced system errors. It has one frame and a source whose
// text is the whole display text.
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
  // The record joins the display text of the prepared error, the message of the system error and,
  // after the bar, its debug form as an IoError. The message is asked from the error code because
  // its wording depends on the platform.
  EXPECT_EQ(records()[0].message, "failed to get current working directory: " + gone.message() + " | " +
                                      debug_string(IoError(gone)));

  records().clear();
  // The step may also fail with a shared error instead of an error code. Its debug form then
  // follows the bar directly, without an IoError around it.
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

// The form with a maker builds the prepared error only for a failed step, and then returns and logs
// it as the form with a prepared error does.
TEST_F(ErrorLog, PreparedErrorIsMadeOnlyForAFailedStep) {
  int made = 0;
  // The counter is captured by reference, so it shows whether the maker ran at all. It must stay 0
  // through both successful steps, the one with a value and the one without, and be 1 after the
  // failed step.
  const auto make = [&made] {
    ++made;
    return cwd_unavailable();
  };
  const auto value = log_and_return_error(std::expected<std::string, std::error_code>("here"), make);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "here");
  EXPECT_TRUE(log_and_return_error(std::expected<void, std::error_code>(), make).has_value());
  EXPECT_EQ(made, 0) << "a step that succeeded built an error";
  EXPECT_TRUE(records().empty());

  const std::error_code gone = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto returned = log_and_return_error(std::expected<int, std::error_code>(std::unexpect, gone), make);
  ASSERT_FALSE(returned);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(traced_to_string(returned.error()), "failed to get current working directory");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].message, "failed to get current working directory: " + gone.message() + " | " +
                                      debug_string(IoError(gone)));
}

TEST_F(ErrorLog, MutedCallReplacesTheSystemErrorSilently) {
  // Muting silences the record only: the caller still gets the prepared error in place of the
  // system one.
  g_muted = true;
  const auto returned = log_and_return_error(
      std::expected<int, std::error_code>(std::unexpect, std::make_error_code(std::errc::permission_denied)),
      cwd_unavailable());
  ASSERT_FALSE(returned);
  EXPECT_EQ(returned.error().inner.kind(), ErrorKind::Internal);
  EXPECT_TRUE(records().empty());
}

// Its display text is "reading block: disk gone", which the replacement test expects inside the
// log record.
Result<int, StateError> failed_step() {
  return std::unexpected(trace_error_with_message<StateError>(new_string_error("disk gone"), "reading block"));
}

TEST_F(ErrorLog, ReplacementFormsLogUnderTheReplacementAtTheirLevel) {
  struct Case {
    const char* name;
    base::LogLevel threshold;
    base::LogLevel level;
    bool muted;
    bool logged;
  };
  // A record is written when its level reaches the threshold and the call is not muted. Debug
  // passes at threshold Debug but not at Info, while Error passes at Warn. The muted rows use the
  // lowest threshold, so muting alone explains their missing record.
  const Case cases[] = {
      {"error form, any threshold below it", base::LogLevel::Warn, base::LogLevel::Error, false, true},
      {"detail form at the detail threshold", base::LogLevel::Debug, base::LogLevel::Debug, false, true},
      {"detail form above the detail threshold", base::LogLevel::Info, base::LogLevel::Debug, false, false},
      {"muted call", base::LogLevel::Trace, base::LogLevel::Error, true, false},
      {"muted call, detail form", base::LogLevel::Trace, base::LogLevel::Debug, true, false},
  };
  const std::string replaced = "reading block: disk gone";
  for (const Case& c : cases) {
    base::set_log_level(c.threshold);
    g_muted = c.muted;

    records().clear();
    // The replacement is a new Internal error with one frame, and its display text is the message
    // alone. The text of the replaced error is found only in the log.
    auto by_message = replace_error_with_message<RealizeError>(failed_step(), "Failed to walk the tree", c.level);
    ASSERT_FALSE(by_message) << c.name;
    EXPECT_EQ(by_message.error().inner.kind(), ErrorKind::Internal) << c.name;
    EXPECT_EQ(traced_to_string(by_message.error()), "Failed to walk the tree") << c.name;
    EXPECT_EQ(by_message.error().trace.locations.size(), 1u) << c.name;
    ASSERT_EQ(records().size(), c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_EQ(records()[0].level, static_cast<uint32_t>(c.level)) << c.name;
      EXPECT_EQ(records()[0].target, "vesk_revision::error") << c.name;
      // Only the start is compared, because the debug text after the bar contains source positions
      // that move with edits.
      EXPECT_TRUE(records()[0].message.starts_with("Failed to walk the tree: " + replaced + " | ")) << c.name;
    }

    records().clear();
    // The prepared error keeps its own kind, RevisionNotFound, where the form that takes a message
    // yields Internal. Its display text opens the record.
    auto prepared = replace_error_logged(failed_step(), new_traced<RealizeError>(RevisionNotFound{"abc"}), c.level);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().inner.kind(), ErrorKind::RevisionNotFound) << c.name;
    ASSERT_EQ(records().size(), c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_TRUE(records()[0].message.starts_with(traced_to_string(prepared.error()) + ": " + replaced + " | "))
          << c.name;
    }
  }
}

TEST_F(ErrorLog, ASuccessfulStepPassesEveryReplacementFormUnlogged) {
  const Result<int, StateError> ok = 7;
  // Comparing the result with 7 asks for both success and an unchanged value. One call uses Error
  // and the other Debug, and with the threshold at Trace either would be recorded if it logged.
  EXPECT_EQ(replace_error_with_message<RealizeError>(ok, "unused", base::LogLevel::Error), 7);
  EXPECT_EQ(replace_error_logged(ok, new_traced<RealizeError>(RevisionNotFound{"abc"}), base::LogLevel::Debug), 7);
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace vesk::error_set
