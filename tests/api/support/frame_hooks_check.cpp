// After every test of the call layer, an event that engine code sends inside a call must still reach
// that call's callback, and the engine must still have a connection opener. A test that leaves an
// engine recorder (or no sender at all) in place of the frame's, or removes the opener, fails here,
// at its own end, rather than the calls of some later test in the same process losing their events
// or finding no way to their servers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/call_event.h"
#include "base/runtime/runtime.h"
#include "base/runtime/task_context.h"
#include "revision/repository/remote_connection.h"

namespace vesk::api::testing {
namespace {

constexpr uint32_t kFrameProbeEvent = 0x7FFF0001;

struct FrameProbeSeen {
  std::atomic<bool> probe{false};

  static void callback(const VeskEvent* event, void* context) {
    if (event->type == kFrameProbeEvent) static_cast<FrameProbeSeen*>(context)->probe = true;
  }
};

bool engine_events_reach_the_call() {
  FrameProbeSeen seen;
  VeskCommonArgs record{};
  const auto context = ExecutionContext::create(OwnedCommonArgs::copy_of(record),
                                                EventRelay::create(CallbackBox{&FrameProbeSeen::callback, &seen}));
  {
    base::TaskContextScope scope(base::TaskContext::of(context));
    VeskEvent event{};
    event.type = kFrameProbeEvent;
    base::send_call_event(event);
  }
  base::block_on(relay_finish(context->relay(), CallOutcome::success()));
  return seen.probe;
}

// An opener asked for a URL that names nothing refuses it; only the absence of one says that
// connecting is not supported.
bool a_connection_opener_is_installed() {
  const auto opened = base::block_on(revision::open_connection(revision::ConnectionTarget{"", "", 0}, base::Id16{}));
  return opened.has_value() || !opened.error().inner.is<error_set::NotSupported>();
}

class FrameHooksCheck final : public ::testing::EmptyTestEventListener {
  // Listeners hear a test's end in the reverse order of their registration, so this one reports
  // before the printer writes the test's outcome. The death tests, which run first, are left out:
  // the probes start the runtime's threads, and a death test must fork a process that has none.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (std::string_view(test.test_suite_name()).ends_with("DeathTest")) return;
    if (!engine_events_reach_the_call()) {
      ADD_FAILURE() << "the test left the process without the frame's event sender: the engine's events "
                       "of later calls reach nobody (a fixture that replaces it must put it back)";
    }
    if (!a_connection_opener_is_installed()) {
      ADD_FAILURE() << "the test left the process without a connection opener: later calls cannot reach "
                       "their servers (a fixture that replaces it must put the frame's back)";
    }
  }
};

[[maybe_unused]] const bool frame_hooks_check_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FrameHooksCheck);
  return true;
}();

}  // namespace
}  // namespace vesk::api::testing
