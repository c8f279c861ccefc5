// Runs the leak check once every test of the executable has run, before the process exits. At exit
// the runtime's threads end while the check stops the world, and the sanitizer's own thread registry
// can then deadlock the process; here they are still parked, and the check at exit is skipped once
// this one has run. A leak ends the process with the sanitizer's report and a failing status.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LeakCheckAtEnd);

}  // namespace
#endif
