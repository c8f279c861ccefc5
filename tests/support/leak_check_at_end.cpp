// Runs the leak check once every test of the executable has run, before the process exits. The
// library's task runtime is stopped first where the executable links it directly (the component
// tests; those of the C interface reach only the shared library's exports): while the check stops
// the world, a runtime thread that starts can deadlock the sanitizer's own thread registry. The
// check at exit is skipped once this one has run. A leak ends the process with the sanitizer's
// report and a failing status.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <chrono>

namespace vesk::base {
// Weak: resolved only in the executables that link the runtime.
[[gnu::weak]] void shutdown_global_runtime(std::chrono::nanoseconds timeout);
}  // namespace vesk::base

namespace {

class LeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (vesk::base::shutdown_global_runtime != nullptr) vesk::base::shutdown_global_runtime(std::chrono::seconds(10));
    __lsan_do_leak_check();
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LeakCheckAtEnd);

}  // namespace
#endif
