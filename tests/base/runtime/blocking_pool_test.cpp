// The blocking pool hands jobs to parked threads: no job may be lost when a hand-over meets a thread
// whose keep-alive is just ending, queued jobs keep their order (those submitted behind after the
// others), and idle threads end on time or at shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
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

// The threads started ahead of any job are the ones the first jobs run on, whether they are still
// starting or parked when the jobs come: as many as asked for, never more than the maximum, and
// fewer when the system refuses one (the chain of starts ends there, and a job still runs). A second
// request adds none; unused, they end after their keep-alive, and none starts after the shutdown.
TEST(BlockingPool, ThreadsStartedAheadTakeTheFirstJobsAndEndWhenIdle) {
  struct Case {
    const char* name;
    uint64_t asked;
    uint64_t max_threads;
    int refused_start;  // the start (counted from 1) the system refuses; 0: none
    uint64_t started;
  };
  const Case cases[] = {
      {"one thread", 1, 4, 0, 1},
      {"two threads", 2, 4, 0, 2},
      {"more than the maximum", 3, 2, 0, 2},
      {"the second start refused", 3, 4, 2, 1},
  };
  for (const Case& c : cases) {
    for (auto wait_before_jobs : {0ms, 50ms}) {
      SCOPED_TRACE(std::string(c.name) + (wait_before_jobs == 0ms ? ", jobs at once" : ", jobs later"));
      auto starts = std::make_shared<std::atomic<int>>(0);
      ThreadStarter starter = [starts, refused = c.refused_start](size_t stack_size, std::function<void()> body) {
        if (starts->fetch_add(1) + 1 == refused) {
          throw std::system_error(EAGAIN, std::system_category(), "pthread_create");
        }
        start_detached_thread(stack_size, std::move(body));
      };
      detail::BlockingPool pool(c.max_threads, 200ms, [] {}, starter);
      pool.start_first_threads(c.asked);
      pool.start_first_threads(c.asked);
      // Every start the chain makes (the refused one included) is made before the jobs come.
      const int attempts = c.refused_start != 0 ? c.refused_start : static_cast<int>(c.started);
      EXPECT_TRUE(testing::comes_true([&] { return starts->load() == attempts && pool.live_threads() == c.started; }))
          << starts->load() << " starts, " << pool.live_threads() << " threads";
      std::this_thread::sleep_for(wait_before_jobs);
      EXPECT_EQ(pool.live_threads(), c.started) << "more threads started than asked for";
      const int starts_before_jobs = starts->load();
      std::atomic<uint64_t> ran{0};
      for (uint64_t i = 0; i < c.started; ++i) ASSERT_TRUE(pool.submit([&ran] { ran.fetch_add(1); }));
      ASSERT_TRUE(testing::comes_true([&] { return ran.load() == c.started; }));
      EXPECT_EQ(starts->load(), starts_before_jobs) << "the first jobs started threads of their own";
      EXPECT_TRUE(testing::comes_true([&] { return pool.live_threads() == 0; })) << "a thread outlived its keep-alive";
      pool.shutdown(10s);
      pool.start_first_threads(c.asked);
      EXPECT_EQ(pool.live_threads(), 0u) << "a thread started after the shutdown";
    }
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
