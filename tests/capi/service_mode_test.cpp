// Service mode: with VESK_USE_SERVICE set, every operation fails at once in the same way, in both
// forms; without it (or with it empty) operations run here, and the service operations do nothing.
#include <gtest/gtest.h>

#include <vector>

#include "capi/frame_host.h"
#include "capi/operation_cases.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;

// Checks the one failure that operations share in service mode: a log event, an error event and
// the end event, with no result event among them. The blocking and async tests run the same list
// of operations and hand their recorders to this function once the end event is in. The other
// tests cover the switch itself: it is read anew for each call, an empty value counts as unset,
// and outside service mode the service operations return 1 without any event.
void expect_service_failure_events(Recorder& recorder, const std::string& name) {
  ASSERT_EQ(recorder.types(true), (std::vector<uint32_t>{VESK_EVENT_LOG, VESK_EVENT_ERROR, VESK_EVENT_END})) << name;
  EXPECT_EQ(recorder.value(0), 5) << name;
  EXPECT_EQ(recorder.target(0), "") << name;
  EXPECT_EQ(recorder.text(0), "Failed to send command to Vesk service because: OS doesn't support IPC") << name;
  EXPECT_EQ(recorder.value(1), -1) << name;
  EXPECT_EQ(recorder.text(1), "OS doesn't support IPC") << name;
}

// Adds operations that do not start from an existing repository, to show that the failure does not
// depend on the repository check. The service start is among them and fails like the rest.
std::vector<vesk_test::OperationCase> service_mode_cases() {
  auto cases = vesk_test::repository_operations();
  cases.push_back(VESK_TEST_OPERATION(vesk_repository_clone, VeskRepositoryCloneArgs));
  cases.push_back(VESK_TEST_OPERATION(vesk_storage_get, VeskStorageGetArgs));
  cases.push_back(VESK_TEST_OPERATION(vesk_service_start, VeskServiceStartArgs));
  cases.push_back(VESK_TEST_OPERATION(vesk_auth_login_with_token, VeskAuthLoginWithTokenArgs));
  return cases;
}

TEST(ServiceMode, BlockingFormReturnsOneAfterTheSameEvents) {
  ScopedEnv service("VESK_USE_SERVICE", "1");
  for (const auto& operation : service_mode_cases()) {
    Recorder recorder;
    // This path would give 45 in local mode, so a 1 shows that service mode is decided before the
    // repository is looked for.
    Common common("/nonexistent/anywhere");
    EXPECT_EQ(operation.blocking(common.get(), recorder.context(), Recorder::callback()), 1) << operation.name;
    // Delivered before the return: a host may free its context as soon as the call is back.
    ASSERT_TRUE(recorder.end_seen()) << operation.name;
    expect_service_failure_events(recorder, operation.name);
  }
}

TEST(ServiceMode, AsyncFormDeliversTheSameEvents) {
  // The value is not interpreted; text that is not empty is enough to switch service mode on.
  ScopedEnv service("VESK_USE_SERVICE", "any text");
  for (const auto& operation : service_mode_cases()) {
    Recorder recorder;
    Common common("/nonexistent/anywhere");
    operation.async(common.get(), recorder.context(), Recorder::callback());
    ASSERT_TRUE(recorder.wait_for_end()) << operation.name;
    expect_service_failure_events(recorder, operation.name);
    EXPECT_FALSE(recorder.ran_on_host_thread()) << operation.name;
  }
}

// The values go back and forth between on and off within one process, so a setting remembered from
// the first call would return 1 where 45 is due.
TEST(ServiceMode, IsReadOnEveryCall) {
  struct Case {
    std::optional<std::string> value;
    int32_t expected;
  };
  const std::vector<Case> cases = {{"1", 1}, {std::nullopt, 45}, {"", 45}, {"yes", 1}, {"", 45}};
  for (const auto& c : cases) {
    ScopedEnv service("VESK_USE_SERVICE", c.value);
    Recorder recorder;
    Common common("/nonexistent/anywhere");
    VeskBranchInfoArgs args{};
    EXPECT_EQ(vesk_branch_info(common.get(), &args, recorder.context(), Recorder::callback()), c.expected)
        << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

// The return code is 1 in service mode as well, so the missing events are what sets the two modes
// apart. A host cannot wait for an end event here and has to go by the code.
TEST(ServiceOperations, OutsideServiceModeReturnOneAndDeliverNothing) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv service("VESK_USE_SERVICE", value);
    Recorder start_recorder;
    // Each operation has its own recorder, so a stray event can be traced to the call that sent
    // it.
    Recorder stop_recorder;
    Common common("/nonexistent/anywhere");
    VeskServiceStopArgs stop{};
    stop.stop_flag = 1;
    EXPECT_EQ(vesk_service_start(common.get(), nullptr, start_recorder.context(), Recorder::callback()), 1);
    EXPECT_EQ(vesk_service_stop(common.get(), &stop, stop_recorder.context(), Recorder::callback()), 1);
    EXPECT_EQ(vesk_service_start(common.get(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(start_recorder.count(), 0u);
    EXPECT_EQ(stop_recorder.count(), 0u);
    start_recorder.expect_no_end();
    stop_recorder.expect_no_end();
  }
}

}  // namespace
