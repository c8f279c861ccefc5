#include "base/runtime/retry_delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::base {
namespace {

TEST(RetryDelay, JitterIsAFractionOfTheDelayAndNeverAbove100Ms) {
  struct Case {
    uint64_t delay_ms;
    float factor;
    float r;
    uint64_t jitter;
  };
  const Case cases[] = {
      {10000, 0.1f, 0.5f, 100},   {10000, 0.1f, 0.05f, 50}, {100, 0.1f, 0.999f, 9}, {100, 0.1f, 0.0f, 0},
      {0, 0.1f, 0.9f, 0},         {500, -0.1f, 0.9f, 0},    {500, NAN, 0.9f, 0},    {1000, 0.1f, 0.25f, 25},
      {UINT64_MAX, 0.1f, 0.5f, 100},
  };
  for (const Case& c : cases) {
    const RetryDelay delay{c.delay_ms, 0, 0, 1, c.factor};
    EXPECT_EQ(retry_delay_jitter_ms(delay, c.r), c.jitter) << c.delay_ms << " " << c.factor << " " << c.r;
  }
}

TEST(RetryDelay, DoublesUpToTheCapAndStopsAfterTheBudget) {
  RetryDelay delay{1, 8, 0, 5, 0.0f};
  std::vector<uint64_t> delays;
  const int waits = block_on([](RetryDelay& delay, std::vector<uint64_t>& delays) -> asio::awaitable<int> {
    int count = 0;
    while (co_await retry_delay_wait(delay)) {
      ++count;
      delays.push_back(delay.delay_ms);
    }
    co_return count;
  }(delay, delays));
  EXPECT_EQ(waits, 5);
  EXPECT_EQ(delays, (std::vector<uint64_t>{2, 4, 8, 8, 8}));
  EXPECT_EQ(delay.attempts, 5u);
  // Once used up, every later wait answers false at once and changes nothing.
  EXPECT_FALSE(block_on(retry_delay_wait(delay)));
  EXPECT_EQ(delay.attempts, 5u);
  EXPECT_EQ(delay.delay_ms, 8u);
}

TEST(RetryDelay, InitialDelayAboveTheCapIsUsedOnce) {
  RetryDelay delay{30, 5, 0, 2, 0.0f};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(block_on(retry_delay_wait(delay)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  EXPECT_EQ(delay.delay_ms, 5u);
}

TEST(RetryDelay, NoBudgetGivesUpWithoutSleeping) {
  RetryDelay delay{60000, 60000, 0, 0, 0.1f};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(block_on(retry_delay_wait(delay)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(delay.attempts, 0u);
  EXPECT_EQ(delay.delay_ms, 60000u);
}

TEST(RetryDelay, AbandonedWaitLeavesTheRecordAsItWas) {
  auto delay = std::make_shared<RetryDelay>(RetryDelay{60000, 60000, 0, 3, 0.1f});
  block_on([](std::shared_ptr<RetryDelay> delay) -> asio::awaitable<void> {
    auto waiting = spawn([](std::shared_ptr<RetryDelay> delay) -> asio::awaitable<bool> {
      co_return co_await retry_delay_wait(*delay);
    }(delay));
    co_await sleep_for(std::chrono::milliseconds(20));
    waiting.abort();
    auto ended = co_await waiting.join();
    EXPECT_FALSE(ended);
  }(delay));
  EXPECT_EQ(delay->attempts, 0u);
  EXPECT_EQ(delay->delay_ms, 60000u);
}

}  // namespace
}  // namespace vesk::base
