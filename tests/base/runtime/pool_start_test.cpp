// Pools whose threads the system refuses to start: the refusal of a compute pool's first thread or of
// the thread a blocking job needed fails that job, a refusal later leaves the jobs to the threads
// there are, and no thread runs on freed state. Both pools start threads as jobs need them, one at a
// time while jobs wait. A compute pool runs every job it is given, and its threads, parked or not,
// end with it.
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
#include "base/runtime/runtime_test_support.h"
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

  // How many threads it started, of `allowed` at first (while none was refused).
  int started(int allowed_at_first) const { return allowed_at_first - allowed->load(); }

  bool wait_for_ended(int count) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ended->load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(PoolStart, ComputePoolWhoseFirstThreadIsRefusedFailsTheJobAndTriesAgain) {
  FlakyStarter flaky;
  {
    ThreadStarterOverride refusing(flaky.starter());
    ComputePool pool(4);
    bool ran = false;
    try {
      pool.execute([&ran] { ran = true; });
      FAIL() << "a pool without a thread took a job";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Failed to build compute pool: ", 0), 0u) << error.what();
    }
    *flaky.allowed = 1;
    std::promise<void> second;
    pool.execute([&second] { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ran) << "the refused job ran later";
  }
  EXPECT_TRUE(flaky.wait_for_ended(1));
}

// Threads refused once the pool runs leave the queued jobs to the threads there are.
TEST(PoolStart, ComputePoolRefusedPartWayRunsEveryJobOnItsStartedThreads) {
  FlakyStarter flaky;
  *flaky.allowed = 2;
  {
    ThreadStarterOverride refusing(flaky.starter());
    ComputePool pool(4);
    constexpr int kJobs = 200;
    std::atomic<int> ran{0};
    for (int i = 0; i < kJobs; ++i) {
      pool.execute([&ran] {
        std::this_thread::sleep_for(20us);
        ran.fetch_add(1);
      });
    }
    EXPECT_TRUE(testing::comes_true([&] { return ran.load() == kJobs; })) << ran.load();
    std::this_thread::sleep_for(5ms);  // every thread parked again
  }
  EXPECT_TRUE(flaky.wait_for_ended(2)) << "threads of the pool are still waiting on its state";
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
  EXPECT_TRUE(flaky.wait_for_ended(flaky.started(3)));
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
  EXPECT_TRUE(flaky.wait_for_ended(flaky.started(4)));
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

// Starts real threads whose bodies wait until the gate opens; counts the starts.
struct HeldStarter {
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();

  ThreadStarter starter() const {
    return [starts = starts, opened = opened](size_t stack_size, std::function<void()> body) {
      starts->fetch_add(1);
      start_detached_thread(stack_size, [opened, body = std::move(body)] {
        opened.wait();
        body();
      });
    };
  }
};

// A burst of jobs queued while a thread starts waits for it instead of starting a thread each; while
// jobs wait, the pool grows one thread at a time up to its maximum.
TEST(PoolStart, BlockingPoolGrowsOneThreadAtATimeWhileJobsWait) {
  HeldStarter held;
  detail::BlockingPool pool(4, 10s, [] {}, held.starter());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  constexpr int kJobs = 10;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.submit([released, &ran] {
      released.wait();
      ran.fetch_add(1);
    }));
  }
  EXPECT_EQ(held.starts->load(), 1) << "jobs queued while a thread started each started another";
  held.gate->set_value();
  EXPECT_TRUE(testing::comes_true([&] { return pool.live_threads() == 4; })) << pool.live_threads();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(held.starts->load(), 4) << "the pool grew beyond its maximum";
  release.set_value();
  EXPECT_TRUE(testing::comes_true([&] { return ran.load() == kJobs; })) << ran.load();
  pool.shutdown(10s);
}

// A blocking pool that already has a thread starts the next one without its lock: the busy thread
// that ends its job meanwhile takes the queued job, and a refused start takes its job back only when
// no thread has taken it. Each case's second start waits, in the submitting thread, for what the
// case lets happen first; held under the lock, the busy thread could take nothing and the wait would
// run out.
TEST(PoolStart, BlockingPoolStartsAFurtherThreadWithoutItsLock) {
  struct Case {
    const char* name;
    bool busy_thread_frees_up;  // during the start
    bool refused;
    bool accepted;  // what submit answers
  };
  const Case cases[] = {
      {"started while the busy thread takes the job", true, false, true},
      {"refused after the busy thread took the job", true, true, true},
      {"refused while every thread is busy", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto release_first = std::make_shared<std::promise<void>>();
    std::shared_future<void> first_released = release_first->get_future().share();
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto ran_during_start = std::make_shared<std::atomic<int>>(-1);
    auto starts = std::make_shared<std::atomic<int>>(0);
    ThreadStarter starter = [&c, release_first, ran, ran_during_start, starts](size_t stack_size,
                                                                             std::function<void()> body) {
      if (starts->fetch_add(1) > 0) {
        if (c.busy_thread_frees_up) {
          release_first->set_value();
          testing::comes_true([&] { return ran->load() == 1; });
        }
        ran_during_start->store(ran->load());
        if (c.refused) throw std::system_error(EAGAIN, std::system_category(), "pthread_create");
      }
      start_detached_thread(stack_size, std::move(body));
    };
    detail::BlockingPool pool(2, 10s, [] {}, starter);
    std::atomic<bool> first_running{false};
    ASSERT_TRUE(pool.submit([&first_running, first_released] {
      first_running = true;
      first_released.wait();
    }));
    ASSERT_TRUE(testing::comes_true([&] { return first_running.load(); }));

    bool accepted = false;
    std::thread submitter([&] { accepted = pool.submit([ran] { ran->fetch_add(1); }); });
    submitter.join();
    if (!c.busy_thread_frees_up) release_first->set_value();

    EXPECT_EQ(accepted, c.accepted);
    if (c.busy_thread_frees_up) {
      EXPECT_EQ(ran_during_start->load(), 1) << "the busy thread waited for the start";
    }
    EXPECT_TRUE(testing::comes_true([&] { return pool.live_threads() == (c.refused ? 1u : 2u); }))
        << pool.live_threads() << " threads counted";
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran->load(), c.accepted ? 1 : 0) << "the job ran although refused, or twice, or never";
    pool.shutdown(10s);
  }
}

}  // namespace
}  // namespace vesk::base
