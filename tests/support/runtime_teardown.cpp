// A test executable whose tests leave runtime threads starting until the process exits stops the
// task runtime once its tests have run: the leak check at exit stalls for good when runtime threads
// start while it runs.
#include <gtest/gtest.h>

#include <chrono>

#include "base/runtime/runtime.h"

namespace {

class RuntimeTeardown : public ::testing::Environment {
 public:
  void TearDown() override { vesk::base::shutdown_global_runtime(std::chrono::seconds(10)); }
};

[[maybe_unused]] const ::testing::Environment* const teardown =
    ::testing::AddGlobalTestEnvironment(new RuntimeTeardown);

}  // namespace
