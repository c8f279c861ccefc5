#include "revision/util/time.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <vector>

namespace vesk::revision {
namespace {

TEST(Backoff, PauseIsDelayPlusBoundedAddition) {
  struct Case {
    uint64_t delay;
    float factor, r;
    uint64_t expected;
  };
  const Case cases[] = {
      {2, 0.1f, 0.0f, 2},      {2, 0.1f, 0.99f, 2},      {100, 0.1f, 0.5f, 105},
      {5000, 0.1f, 0.999f, 5100},  // capped at 100 ms, not 500
      {0, 0.1f, 0.9f, 0},      {1000, 0.0f, 0.9f, 1000},
  };
  for (const auto& c : cases) {
    RetryBackoff state{c.delay, 10000, 0, 10, c.factor};
    EXPECT_EQ(backoff_pause_ms(state, c.r), c.expected) << c.delay << " " << c.r;
  }
}

struct PauseRun {
  std::vector<uint64_t> delays_before_each_pause;
  int pauses = 0;
};

PauseRun run_until_exhausted(RetryBackoff state) {
  asio::io_context io;
  PauseRun run;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (true) {
          uint64_t before = state.delay_ms;
          if (!co_await backoff_wait(state)) break;
          run.delays_before_each_pause.push_back(before);
          ++run.pauses;
        }
      },
      asio::detached);
  io.run();
  return run;
}

TEST(Backoff, LoopEndsAfterAllowedPauses) {
  PauseRun none = run_until_exhausted({2, 500, 0, 0, 0.1f});
  EXPECT_EQ(none.pauses, 0);

  PauseRun zero = run_until_exhausted({0, 500, 0, 4, 0.1f});
  EXPECT_EQ(zero.delays_before_each_pause, (std::vector<uint64_t>{0, 0, 0, 0}));

  PauseRun above = run_until_exhausted({7, 3, 0, 2, 0.0f});
  EXPECT_EQ(above.delays_before_each_pause, (std::vector<uint64_t>{7, 3}));

  RetryBackoff doubling{1, 4, 0, 4, 0.0f};
  PauseRun run = run_until_exhausted(doubling);
  EXPECT_EQ(run.delays_before_each_pause, (std::vector<uint64_t>{1, 2, 4, 4}));
}

TEST(FileTime, MillisecondsSinceEpoch) {
  struct Case {
    time_t seconds;
    long nanoseconds;
    uint64_t expected;
  };
  const Case cases[] = {{1, 500000000, 1500}, {0, 999900000, 999}, {2, 500000, 2000}, {-5, 0, 0},
                        {1700000000, 123456789, 1700000000123}};
  for (const auto& c : cases) {
    struct stat metadata {};
    metadata.st_mtim.tv_sec = c.seconds;
    metadata.st_mtim.tv_nsec = c.nanoseconds;
    metadata.st_size = 42;
    EXPECT_EQ(file_mtime_millis(metadata), c.expected);
    EXPECT_EQ(file_mtime_and_size(metadata), std::make_pair(c.expected, uint64_t{42}));
  }
  EXPECT_GT(now_unix_millis(), int64_t{1600000000000});
}

}  // namespace
}  // namespace vesk::revision
