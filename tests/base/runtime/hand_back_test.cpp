// The pools hand their jobs' resumptions back through drains on the workers: every resumption runs,
// no more drains run at once than their limit, one drain resumes what compute jobs handed back first
// and each kind in the order handed back, and an extra drain reaches what a blocked drain holds up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "base/runtime/hand_back.h"
#include "base/runtime/runtime_internal.h"
#include "base/runtime/runtime_test_support.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;
using From = detail::HandBack::From;

// An io_context run by `count` threads, told that one thread runs it, as the runtime's workers are.
// Drains still queued when it ends are destroyed with the context's other handlers, as at the
// runtime's stop: each holds its hand-back, which holds the context.
struct Workers {
  explicit Workers(size_t count) {
    for (size_t i = 0; i < count; ++i) threads.emplace_back([this] { io->run(); });
  }
  ~Workers() {
    work.reset();
    io->stop();
    for (auto& thread : threads) thread.join();
    io->drop_pending_handlers();
  }

  std::shared_ptr<RuntimeContext> io = std::make_shared<RuntimeContext>(1);
  asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
  std::vector<std::thread> threads;
};

TEST(HandBack, EveryResumptionRunsAndNoMoreDrainsRunAtOnceThanTheLimit) {
  struct Case {
    size_t workers, limit;
  };
  for (const Case& c : {Case{4, 1}, Case{4, 2}, Case{8, 8}}) {
    Workers workers(c.workers);
    auto hand_back = std::make_shared<detail::HandBack>(workers.io, c.limit);
    std::atomic<size_t> running{0}, peak{0}, ran{0};
    constexpr size_t kProducers = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (size_t p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        for (size_t i = 0; i < kEach; ++i) {
          hand_back->push([&, i] {
            const size_t now = running.fetch_add(1) + 1;
            size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(i % 8 == 0 ? 20 : 0));
            running.fetch_sub(1);
            ran.fetch_add(1);
          }, i % 3 == 0 ? From::kCompute : From::kBlocking);
        }
      });
    }
    for (auto& producer : producers) producer.join();
    EXPECT_TRUE(testing::comes_true([&] { return ran.load() == kProducers * kEach; }))
        << c.limit << " drains: " << ran.load() << " resumptions ran";
    EXPECT_LE(peak.load(), c.limit) << c.workers << " workers";
    EXPECT_TRUE(testing::comes_true([&] { return !hand_back->relies_on_a_drain(); })) << "a drain outlived the queue";
  }
}

TEST(HandBack, OneDrainResumesComputeJobsFirstAndEachKindInItsOrder) {
  Workers workers(3);
  auto hand_back = std::make_shared<detail::HandBack>(workers.io, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  hand_back->push([&holding, released] {
    holding.store(true);
    released.wait_for(10s);
  }, From::kBlocking);
  ASSERT_TRUE(testing::comes_true([&] { return holding.load(); }));
  std::mutex lock;
  std::vector<int> order;
  constexpr int kCount = 200;
  // Even numbers from blocking jobs, odd ones from compute jobs, handed back interleaved.
  for (int i = 0; i < kCount; ++i) {
    hand_back->push([&, i] {
      std::lock_guard guard(lock);
      order.push_back(i);
    }, i % 2 == 0 ? From::kBlocking : From::kCompute);
  }
  release.set_value();
  ASSERT_TRUE(testing::comes_true([&] {
    std::lock_guard guard(lock);
    return order.size() == kCount;
  }));
  std::vector<int> expected;
  for (int i = 1; i < kCount; i += 2) expected.push_back(i);
  for (int i = 0; i < kCount; i += 2) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// A drain blocked in what it resumes holds its place, so the pools wake no worker for what they hand
// back next; the extra drain, posted from outside the workers, runs it on another worker.
TEST(HandBack, AnExtraDrainRunsWhatABlockedDrainHoldsUp) {
  Workers workers(2);
  auto hand_back = std::make_shared<detail::HandBack>(workers.io, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false}, next_ran{false};
  hand_back->push([&blocked, released] {
    blocked.store(true);
    released.wait_for(10s);
  }, From::kCompute);
  ASSERT_TRUE(testing::comes_true([&] { return blocked.load(); }));
  hand_back->push([&] { next_ran.store(true); }, From::kBlocking);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(next_ran.load()) << "the second resumption got a drain of its own";
  EXPECT_TRUE(hand_back->relies_on_a_drain());
  hand_back->post_extra_drain();
  EXPECT_TRUE(testing::comes_true([&] { return next_ran.load(); }, 5s)) << "the extra drain did not run it";
  release.set_value();
}

TEST(HandBack, ResumptionsThatWillNeverRunAreDestroyedWhenDropped) {
  auto io = std::make_shared<RuntimeContext>(1);
  auto hand_back = std::make_shared<detail::HandBack>(io, 2);
  auto token = std::make_shared<int>(0);
  bool ran = false;
  for (int i = 0; i < 3; ++i) hand_back->push([token, &ran] { ran = true; }, i == 0 ? From::kCompute : From::kBlocking);
  EXPECT_EQ(token.use_count(), 4);
  hand_back->drop();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
  io->drop_pending_handlers();
}

}  // namespace
}  // namespace vesk::base
