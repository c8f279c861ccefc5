// The blocking pool hands jobs to parked threads: no job may be lost when a hand-over meets a thread
// whose keep-alive is just ending, queued jobs keep their order (those submitted behind after the
// others), and idle threads end on time or at shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.h"
#include "base/runtime/runtime_test_support.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Jobs submitted around the moment idle threads give up: with a keep-alive of about the gap
// between submissions, hand-overs keep meeting threads that are ending.
TEST(BlockingPool, EveryJobRunsWhileIdleThreadsComeAndGo) {
  struct Case {
    uint64_t threads;
    std::chrono::microseconds keep_alive, gap;
  };
  for (const Case& c : {Case{1, 200us, 200us}, Case{4, 300us, 250us}, Case{16, 100us, 120us}}) {
    detail::BlockingPool pool(c.threads, c.keep_alive, [] {});
    std::atomic<int> ran{0};
    constexpr int kJobs = 400;
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.submit([&ran] { ran.fetch_add(1); }));
      std::this_thread::sleep_for(c.gap);
    }
    EXPECT_TRUE(testing::comes_true([&] { return ran.load() == kJobs; })) << c.threads << " threads: " << ran.load();
    EXPECT_TRUE(testing::comes_true([&] { return pool.live_threads() == 0; })) << "idle threads outlived their keep-alive";
    pool.shutdown(10s);
  }
}

// Queued jobs run in submission order, and those submitted behind wait until no other job is
// queued, however early they came, keeping their own order; every job still runs.
TEST(BlockingPool, QueuedJobsRunInTheirTurn) {
  struct Submission {
    int id;
    bool behind;
  };
  struct Case {
    const char* name;
    std::vector<Submission> submitted;
    std::vector<int> order;
  };
  Case in_order{"in submission order", {}, {}};
  for (int i = 0; i < 20; ++i) {
    in_order.submitted.push_back({i, false});
    in_order.order.push_back(i);
  }
  const Case cases[] = {
      in_order,
      {"behind the others", {{10, true}, {1, false}, {11, true}, {2, false}}, {1, 2, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::BlockingPool pool(1, 10s, [] {});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(pool.submit([released] { released.wait(); }));
    std::mutex lock;
    std::vector<int> order;
    for (const Submission& submission : c.submitted) {
      auto record = [&, id = submission.id] {
        std::lock_guard guard(lock);
        order.push_back(id);
      };
      ASSERT_TRUE(submission.behind ? pool.submit_behind(record) : pool.submit(record));
    }
    release.set_value();
    ASSERT_TRUE(testing::comes_true([&] {
      std::lock_guard guard(lock);
      return order.size() == c.order.size();
    }));
    EXPECT_EQ(order, c.order);
    pool.shutdown(10s);
  }
}

// The thread started ahead of any job is the one the first job runs on, whether it is still starting
// or parked when the job comes; a second start adds none, and unused it ends after its keep-alive.
TEST(BlockingPool, AThreadStartedAheadTakesTheFirstJobAndEndsWhenIdle) {
  for (auto wait_before_job : {0ms, 50ms}) {
    detail::BlockingPool pool(4, 200ms, [] {});
    pool.start_first_thread();
    pool.start_first_thread();
    EXPECT_EQ(pool.live_threads(), 1u);
    std::this_thread::sleep_for(wait_before_job);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&ran] { ran.store(true); }));
    ASSERT_TRUE(testing::comes_true([&] { return ran.load(); }));
    EXPECT_EQ(pool.live_threads(), 1u) << "the first job started a thread of its own";
    EXPECT_TRUE(testing::comes_true([&] { return pool.live_threads() == 0; })) << "the thread outlived its keep-alive";
    pool.shutdown(10s);
    pool.start_first_thread();
    EXPECT_EQ(pool.live_threads(), 0u) << "a thread started after the shutdown";
  }
}

TEST(BlockingPool, ShutdownEndsParkedThreadsAndDropsQueuedJobs) {
  detail::BlockingPool pool(3, 10min, [] {});
  std::atomic<int> ran{0};
  // Each job waits for the other two, so that three threads start and then all park.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&ran] {
      ran.fetch_add(1);
      testing::comes_true([&ran] { return ran.load() >= 3; });
    }));
  }
  ASSERT_TRUE(testing::comes_true([&] { return ran.load() == 3; }));
  EXPECT_EQ(pool.live_threads(), 3u);
  pool.shutdown(10s);
  EXPECT_EQ(pool.live_threads(), 0u) << "a parked thread missed the shutdown";
  EXPECT_FALSE(pool.submit([&ran] { ran.fetch_add(1); }));
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace vesk::base
