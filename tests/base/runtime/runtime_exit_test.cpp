#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "support/scoped_death_test_style.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> g_ticks{0};

asio::awaitable<void> tick_forever() {
  for (;;) {
    co_await sleep_for(1ms);
    ++g_ticks;
  }
}

// Registered before the runtime exists, so it runs after every exit handler the runtime adds, where
// the static objects that tasks use are being destroyed: no task may run any more by then.
void exit_with_whether_tasks_still_run() {
  const uint64_t before = g_ticks.load();
  std::this_thread::sleep_for(50ms);
  std::_Exit(g_ticks.load() == before ? 0 : 3);
}

TEST(RuntimeExit, NoTaskRunsOnceTheProcessExitsWithTheRuntimeRunning) {
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_with_whether_tasks_still_run);
        spawn_detached(tick_forever());
        while (g_ticks.load() < 3) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::base
