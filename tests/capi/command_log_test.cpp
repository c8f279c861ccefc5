// The command log records of an operation that runs here, as log events of its call: start with the
// version, arguments, finish with the elapsed time, then the final result; none for the operations
// that write no command records, and none for a call that ends before its body.
#include <gtest/gtest.h>

#include <regex>

#include "capi/frame_host.h"
#include "capi/operation_cases.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

class CommandLog : public ::testing::Test {
 protected:
  void SetUp() override {
    VeskLogConfig config{};
    ASSERT_EQ(vesk_log_configure(&config), 0);
    repository_ = vesk_test::make_repository(temp_.path() / "repo");
  }

  ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
  TempDir temp_;
  std::filesystem::path repository_;
};

struct CommandCase {
  vesk_test::OperationCase operation;
  std::string command;
  std::string arguments;
};

TEST_F(CommandLog, StartArgumentsAndFinishPrecedeTheResult) {
  const std::vector<CommandCase> cases = {
      {VESK_TEST_OPERATION(vesk_branch_archive, VeskBranchArchiveArgs), "vesk::branch::archive",
       "VeskBranchArchiveArgs { "},
      {VESK_TEST_OPERATION(vesk_revision_metadata_clear, VeskRevisionMetadataClearArgs),
       "vesk::revision::metadata_clear", "VeskRevisionMetadataClearArgs"},
      {VESK_TEST_OPERATION(vesk_file_info, VeskFileInfoArgs), "vesk::file::info", "VeskFileInfoArgs { "},
      {VESK_TEST_OPERATION(vesk_link_list, VeskLinkListArgs), "vesk::link::list", "VeskLinkListArgs"},
      {VESK_TEST_OPERATION(vesk_revision_commit, VeskRevisionCommitArgs), "vesk::revision::commit",
       "VeskRevisionCommitArgs { "},
      {VESK_TEST_OPERATION(vesk_branch_merge_start, VeskBranchMergeStartArgs), "vesk::branch::merge_start",
       "VeskBranchMergeStartArgs { "},
      // Reset to the last merged state logs the command name of the plain reset.
      {VESK_TEST_OPERATION(vesk_file_reset_to_last_merged, VeskFileResetToLastMergedArgs), "vesk::file::reset",
       "VeskFileResetToLastMergedArgs { "},
  };
  const std::regex finish_pattern("Finished command: (.*) \\(([0-9]+\\.[0-9]{2})s\\)");
  for (const auto& c : cases) {
    Recorder recorder;
    Common common(repository_.string());
    EXPECT_EQ(c.operation.blocking(common.get(), recorder.context(), Recorder::callback()), -1) << c.command;
    const auto types = recorder.types(true);
    ASSERT_GE(types.size(), 6u) << c.command;
    ASSERT_EQ(std::vector<uint32_t>(types.end() - 2, types.end()),
              (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}))
        << c.command;
    EXPECT_EQ(recorder.text(0), "Executing command: " + c.command + " 0.8.5+312");
    EXPECT_EQ(recorder.text(1).rfind("Command arguments: " + c.arguments, 0), 0u) << recorder.text(1);
    if (c.arguments.back() != ' ') { EXPECT_EQ(recorder.text(1), "Command arguments: " + c.arguments); }
    std::smatch finish;
    const std::string finish_text = recorder.text(2);
    ASSERT_TRUE(std::regex_match(finish_text, finish, finish_pattern)) << finish_text;
    EXPECT_EQ(finish[1], c.command);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(recorder.value(i), 2) << c.command;
      EXPECT_EQ(recorder.target(i), "vesk::util") << c.command;
    }
    // The failure itself is logged at level 5 inside the call, after the finish record.
    EXPECT_EQ(recorder.value(3), 5) << c.command;
    EXPECT_EQ(recorder.target(3), "vesk_revision::relay") << c.command;
    EXPECT_EQ(recorder.text(3).rfind("Repository not found\n  at src/", 0), 0u)
        << recorder.text(3);
  }
}

TEST_F(CommandLog, NoCommandRecordsWhereNoneAreWritten) {
  // Only operations that touch no token store: the others of this kind work on the user's own.
  const std::vector<vesk_test::OperationCase> silent = {
      VESK_TEST_OPERATION(vesk_auth_login_interactive, VeskAuthLoginInteractiveArgs),
      VESK_TEST_OPERATION(vesk_auth_login_with_token, VeskAuthLoginWithTokenArgs),
  };
  for (const auto& operation : silent) {
    Recorder recorder;
    Common common(repository_.string());
    EXPECT_NE(operation.blocking(common.get(), recorder.context(), Recorder::callback()), 0) << operation.name;
    for (const auto& message : recorder.log_messages()) {
      EXPECT_EQ(message.find("command"), std::string::npos) << operation.name << ": " << message;
    }
  }
}

TEST_F(CommandLog, TokenOfALoginNeverReachesAnEvent) {
  const std::string token = "secret-token-value";
  VeskAuthLoginWithTokenArgs args{};
  args.token = vesk_test::view_of(token);
  Recorder recorder;
  Common common(repository_.string());
  vesk_auth_login_with_token(common.get(), &args, recorder.context(), Recorder::callback());
  for (size_t i = 0; i < recorder.count(); ++i) EXPECT_EQ(recorder.text(i).find(token), std::string::npos);
}

TEST_F(CommandLog, CallEndingBeforeItsBodyWritesNoCommandRecord) {
  Recorder recorder;
  Common common((temp_.path() / "missing").string());
  VeskBranchCreateArgs args{};
  EXPECT_EQ(vesk_branch_create(common.get(), &args, recorder.context(), Recorder::callback()), 45);
  for (const auto& message : recorder.log_messages()) {
    EXPECT_EQ(message.find("command"), std::string::npos) << message;
  }
  EXPECT_EQ(recorder.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
}

}  // namespace
