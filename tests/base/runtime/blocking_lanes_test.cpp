// Blocking lanes run the jobs of one kind on a few pool jobs: every job runs once, never more than the
// lanes at once but more than one while a backlog grows, and past the first lanes more only while
// the oldest queued job has waited long; a lane the pool refuses leaves its jobs to the lanes that
// run, or refuses them when none does; a lane the pool drops at shutdown drops them.
// Through the runtime, tasks awaiting jobs on lanes get each its own result or exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/blocking_lanes.h"
#include "base/runtime/blocking_pool.h"
#include "base/runtime/join_set.h"
#include "base/runtime/runtime_test_support.h"
#include "base/runtime/thread_start.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Jobs of about 100 us submitted from four threads at once: each runs exactly once, at most
// `max_lanes` run together, and the backlog brings every lane into use.
TEST(BlockingLanes, EveryJobRunsOnceOnAtMostItsLanes) {
  for (size_t max_lanes : {1u, 3u}) {
    detail::BlockingPool pool(16, 10s, [] {});
    BlockingLanes lanes(max_lanes, max_lanes, 1h);
    constexpr int kPerSubmitter = 100;
    constexpr int kSubmitters = 4;
    std::vector<std::atomic<int>> runs(kPerSubmitter * kSubmitters);
    std::atomic<int> running{0}, most{0}, refused{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kPerSubmitter; ++i) {
          const int id = s * kPerSubmitter + i;
          lanes.submit(
              pool,
              [&, id] {
                const int now = running.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(100us);
                running.fetch_sub(1);
                runs[id].fetch_add(1);
              },
              [&] { refused.fetch_add(1); });
        }
      });
    }
    for (std::thread& t : submitters) t.join();
    EXPECT_TRUE(testing::comes_true([&] {
      return std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() != 0; });
    })) << max_lanes << " lanes: a job never ran";
    EXPECT_TRUE(testing::comes_true([&] { return running.load() == 0; }));
    for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1) << max_lanes << " lanes: a job ran twice";
    EXPECT_EQ(refused.load(), 0);
    EXPECT_LE(most.load(), static_cast<int>(max_lanes)) << "more jobs ran at once than there are lanes";
    EXPECT_EQ(most.load(), static_cast<int>(max_lanes)) << "the backlog did not bring every lane into use";
    pool.shutdown(10s);
  }
}

// Past the first lane, a queued job that has waited less than the slow time starts no lane; once the
// head of the queue has waited longer, the next submission starts one, up to the lanes for slow jobs.
TEST(BlockingLanes, MoreLanesStartOnlyForJobsThatWaitLong) {
  detail::BlockingPool pool(8, 10s, [] {});
  BlockingLanes lanes(1, 3, 200ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0}, ended{0};
  auto blocked = [&] {
    started.fetch_add(1);
    released.wait();
    ended.fetch_add(1);
  };
  lanes.submit(pool, blocked, [] {});
  ASSERT_TRUE(testing::comes_true([&] { return started.load() == 1; }));
  // Queued behind the running lane; the head has not waited long yet.
  for (int i = 0; i < 3; ++i) lanes.submit(pool, blocked, [] {});
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 1) << "a lane started for jobs that had hardly waited";
  // The head has now waited past the slow time: each submission starts one more lane, up to three.
  std::this_thread::sleep_for(250ms);
  for (int i = 0; i < 3; ++i) lanes.submit(pool, blocked, [] {});
  EXPECT_TRUE(testing::comes_true([&] { return started.load() == 3; })) << started.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 3) << "more lanes ran than the lanes for slow jobs";
  release.set_value();
  EXPECT_TRUE(testing::comes_true([&] { return ended.load() == 7; })) << ended.load();
  pool.shutdown(10s);
}

// A pool that cannot start a second thread refuses the second lane: the job queued for it runs on
// the first lane once that is free. A stopped pool refuses every lane, and with none running the
// job is refused, not run.
TEST(BlockingLanes, ARefusedLaneLeavesItsJobsToTheRunningLaneOrRefusesThem) {
  std::atomic<int> started{0};
  ThreadStarter one_thread = [&started](size_t stack, std::function<void()> body) {
    if (started.fetch_add(1) != 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    start_detached_thread(stack, std::move(body));
  };
  detail::BlockingPool pool(4, 10s, [] {}, one_thread);
  BlockingLanes lanes(2, 2, 1h);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0}, refused{0};
  std::atomic<bool> first_runs{false};
  lanes.submit(
      pool,
      [&] {
        first_runs = true;
        released.wait();
        ran.fetch_add(1);
      },
      [&] { refused.fetch_add(1); });
  ASSERT_TRUE(testing::comes_true([&] { return first_runs.load(); }));
  // Two more queue behind the first: the second of them asks for a lane the pool cannot start.
  for (int i = 0; i < 2; ++i) lanes.submit(pool, [&] { ran.fetch_add(1); }, [&] { refused.fetch_add(1); });
  EXPECT_GE(started.load(), 2) << "no second lane was asked for";
  EXPECT_EQ(refused.load(), 0) << "a job was refused while a lane runs";
  release.set_value();
  EXPECT_TRUE(testing::comes_true([&] { return ran.load() == 3; })) << ran.load();
  EXPECT_EQ(refused.load(), 0);

  pool.shutdown(10s);
  std::atomic<int> late_ran{0};
  lanes.submit(pool, [&] { late_ran.fetch_add(1); }, [&] { refused.fetch_add(1); });
  EXPECT_EQ(refused.load(), 1) << "a job no lane will run was not refused";
  EXPECT_EQ(late_ran.load(), 0);
}

// A lane still queued on the pool when the pool shuts down is dropped, and its jobs with it: they
// neither run nor are refused, and what they hold is let go.
TEST(BlockingLanes, ALaneDroppedAtShutdownDropsItsJobs) {
  detail::BlockingPool pool(1, 10s, [] {});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  ASSERT_TRUE(pool.submit([&] {
    busy = true;
    released.wait();
  }));
  ASSERT_TRUE(testing::comes_true([&] { return busy.load(); }));
  BlockingLanes lanes(2, 2, 1h);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<int> ran{0}, refused{0};
  lanes.submit(pool, [&ran, held] { ran.fetch_add(1); }, [&refused, held] { refused.fetch_add(1); });
  held.reset();
  EXPECT_FALSE(watch.expired());
  std::thread stopper([&] { pool.shutdown(10s); });
  // Once the pool refuses, it has taken its queue, the lane among it, to drop once it has stopped.
  EXPECT_TRUE(testing::comes_true([&] { return !pool.submit([] {}); }));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(watch.expired()) << "the dropped job was kept";
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(refused.load(), 0);
}

asio::awaitable<int> square_on(BlockingLanes& lanes, int n) {
  auto job = [n] {
    if (n % 7 == 0) throw std::runtime_error("seven");
    std::this_thread::sleep_for(20us);
    return n * n;
  };
  try {
    co_return co_await run_blocking_in(lanes, std::move(job));
  } catch (const std::runtime_error&) {
    co_return -n;
  }
}

// Many tasks awaiting jobs on the same lanes at once: each gets its own job's result, and a job's
// exception reaches the task that awaited it.
TEST(BlockingLanes, EachAwaitingTaskGetsItsOwnJobsResult) {
  BlockingLanes lanes(4, 4, 1h);
  auto all = [&lanes]() -> asio::awaitable<int> {
    JoinSet<std::pair<int, int>> set;
    constexpr int kTasks = 300;
    for (int n = 1; n <= kTasks; ++n) {
      set.spawn([](BlockingLanes& on, int n) -> asio::awaitable<std::pair<int, int>> {
        const int got = co_await square_on(on, n);
        co_return std::pair{n, got};
      }(lanes, n));
    }
    int right = 0;
    for (;;) {
      auto joined = co_await set.join_next();
      if (!joined) break;
      if (!*joined) continue;
      const auto [n, got] = **joined;
      if (got == (n % 7 == 0 ? -n : n * n)) ++right;
    }
    co_return right;
  };
  EXPECT_EQ(testing::run(all()), 300);
}

}  // namespace
}  // namespace vesk::base
