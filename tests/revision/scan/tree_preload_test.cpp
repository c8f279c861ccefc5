// The signal that lets a scan's directories compare their files once the modification-time
// records are in memory: no directory may wait for good, whenever it starts waiting.
#include "revision/scan/tree_preload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::revision {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_for(MtimesLoaded& loaded) { co_await loaded.wait(); }

struct Waiting {
  size_t finished_before_raise = 0;
  bool later_wait_passed = false;
};

// Waiters that came before the raise are held until it and then all let go; a wait after it, even
// after a second raise, passes at once.
TEST(MtimesLoaded, HoldsEarlyWaitersUntilRaisedAndLetsEveryOneThrough) {
  auto body = []() -> asio::awaitable<Waiting> {
    MtimesLoaded loaded;
    std::vector<base::JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(base::spawn(wait_for(loaded)));
    co_await base::sleep_for(5ms);
    Waiting seen;
    for (const auto& waiter : waiters) seen.finished_before_raise += waiter.is_finished() ? 1 : 0;
    loaded.raise();
    for (auto& waiter : waiters) {
      auto joined = co_await waiter.join();
      EXPECT_TRUE(joined.has_value());
    }
    loaded.raise();
    co_await loaded.wait();
    seen.later_wait_passed = true;
    co_return seen;
  };
  const Waiting seen = base::block_on(body());
  EXPECT_EQ(seen.finished_before_raise, 0u);
  EXPECT_TRUE(seen.later_wait_passed);
}

}  // namespace
}  // namespace vesk::revision
