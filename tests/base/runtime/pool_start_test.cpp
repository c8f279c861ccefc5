// Pools whose threads the system refuses to start: the refusal fails the build of the compute pool
// or the one job that needed the thread, and leaves no thread running on freed state. A compute
// pool runs every job it is given, and its threads, parked or not, end with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.h"
#include "base/runtime/compute_pool.h"
#include "base/runtime/thread_start.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Starts real threads while `allowed` lasts and refuses the rest; counts the threads whose body ended.
struct FlakyStarter {
  std::shared_ptr<std::atomic<int>> allowed = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);

  ThreadStarter starter() const {
    return [allowed = allowed, ended = ended](size_t stack_size, std::function<void()> body) {
      if (allowed->fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::system_category(), "pthread_create");
      start_detached_thread(stack_size, [ended, body = std::move(body)] {
        body();
        ended->fetch_add(1);
      });
    };
  }

  bool wait_for_ended(int count) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ended->load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(PoolStart, ComputePoolRefusedPartWayFailsAndItsStartedThreadsEnd) {
  FlakyStarter flaky;
  *flaky.allowed = 2;
  try {
    ThreadStarterOverride refusing(flaky.starter());
    ComputePool pool(4);
    FAIL() << "the pool was built with two of its four threads";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Failed to build compute pool: ", 0), 0u) << error.what();
  }
  EXPECT_TRUE(flaky.wait_for_ended(2)) << "threads of the failed pool are still waiting on its state";
}

TEST(PoolStart, ComputePoolRunsJobsAndItsThreadsEndWithIt) {
  FlakyStarter flaky;
  *flaky.allowed = 3;
  {
    ThreadStarterOverride starting(flaky.starter());
    ComputePool pool(3);
    std::promise<void> ran;
    pool.execute([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_TRUE(flaky.wait_for_ended(3));
}

// Jobs handed to parked threads and jobs queued while every thread is busy all run, from many
// submitting threads at once, and a pool stopped with threads parked lets them all end.
TEST(PoolStart, ComputePoolRunsEveryJobFromManySubmittersAndItsParkedThreadsEnd) {
  FlakyStarter flaky;
  *flaky.allowed = 4;
  {
    ThreadStarterOverride starting(flaky.starter());
    ComputePool pool(4);
    constexpr int kSubmitters = 6, kEach = 2000;
    std::atomic<int> ran{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&pool, &ran] {
        for (int i = 0; i < kEach; ++i) {
          pool.execute([&ran, i] {
            if (i % 64 == 0) std::this_thread::sleep_for(50us);
            ran.fetch_add(1);
          });
        }
      });
    }
    for (auto& submitter : submitters) submitter.join();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ran.load() < kSubmitters * kEach && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), kSubmitters * kEach);
    std::this_thread::sleep_for(5ms);  // every thread parked again
  }
  EXPECT_TRUE(flaky.wait_for_ended(4));
}

TEST(PoolStart, BlockingPoolRefusesTheJobWhoseThreadCannotStartAndRecovers) {
  FlakyStarter flaky;
  detail::BlockingPool pool(2, 10s, [] {}, flaky.starter());
  std::atomic<bool> refused_ran{false};
  EXPECT_FALSE(pool.submit([&refused_ran] { refused_ran = true; }));
  EXPECT_EQ(pool.live_threads(), 0u) << "a thread that never started is still counted";

  *flaky.allowed = 1;
  std::promise<void> ran;
  EXPECT_TRUE(pool.submit([&ran] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pool.live_threads(), 1u);
  EXPECT_FALSE(refused_ran.load()) << "the refused job ran later";
  pool.shutdown(10s);
  EXPECT_TRUE(flaky.wait_for_ended(1));
  EXPECT_FALSE(pool.submit([] {})) << "a stopped pool took a job";
}

}  // namespace
}  // namespace vesk::base
