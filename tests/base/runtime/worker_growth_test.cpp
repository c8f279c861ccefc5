// The runtime's workers start as work from outside needs them: another only when none is idle, one
// at a time, never beyond the budget, and a worker about to run a host's code gets another beside it.
// A fresh runtime starts one worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/runtime/runtime.h"
#include "base/runtime/runtime_internal.h"
#include "base/runtime/runtime_test_support.h"
#include "base/runtime/worker_growth.h"
#include "base/runtime/worker_mark.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Worker threads that arrive, then wait for their turn to become busy (as running a handler) or to
// run a host's code, and stay so until the end.
class FakeWorkers {
 public:
  explicit FakeWorkers(uint64_t max)
      : done_(max),
        growth_(max, [this] {
          starts_.fetch_add(1);
          start_thread();
          return true;
        }) {
    for (auto& promise : done_) done_futures_.push_back(promise.get_future());
  }

  ~FakeWorkers() {
    end_.set_value();
    for (auto& thread : threads_) thread.join();
  }

  detail::WorkerGrowth& growth() { return growth_; }
  int starts() const { return starts_.load(); }

  // The first worker, as the runtime starts it.
  void start_first() {
    growth_.count_first_worker();
    start_thread();
  }

  // The next worker in arrival order becomes busy, or runs a host's code.
  void make_busy(bool host_code) {
    size_t turn = 0;
    {
      std::lock_guard guard(lock_);
      turn = next_turn_++;
      turn_ = static_cast<int>(turn);
      host_code_ = host_code;
    }
    step_.notify_all();
    ASSERT_EQ(done_futures_[turn].wait_for(10s), std::future_status::ready);
  }

  bool all_arrived(size_t count) {
    return testing::comes_true([&] { return arrived_.load() == count; });
  }

 private:
  void start_thread() {
    threads_.emplace_back([this, index = static_cast<int>(threads_.size())] {
      growth_.arrived();
      arrived_.fetch_add(1);
      bool host_code = false;
      {
        std::unique_lock guard(lock_);
        step_.wait(guard, [&] { return turn_ == index; });
        host_code = host_code_;
      }
      std::optional<detail::BusyWorker> busy;
      std::optional<HostCodeRegion> host;
      if (host_code) {
        host.emplace();
      } else {
        busy.emplace();
      }
      done_[index].set_value();
      ended_.wait();
    });
  }

  std::mutex lock_;
  std::condition_variable step_;
  int turn_ = -1;
  size_t next_turn_ = 0;
  bool host_code_ = false;
  std::vector<std::promise<void>> done_;
  std::vector<std::future<void>> done_futures_;
  std::promise<void> end_;
  std::shared_future<void> ended_ = end_.get_future().share();
  std::atomic<size_t> arrived_{0};
  std::atomic<int> starts_{0};
  std::vector<std::thread> threads_;
  detail::WorkerGrowth growth_;
};

TEST(WorkerGrowth, StartsAnotherOnlyWhenNoneIsIdleAndNeverBeyondTheBudget) {
  FakeWorkers workers(3);
  workers.start_first();
  workers.growth().post_from_outside([] {});
  ASSERT_TRUE(workers.all_arrived(1));
  workers.growth().post_from_outside([] {});
  EXPECT_EQ(workers.starts(), 0) << "a worker started while the first was starting or idle";

  workers.make_busy(false);
  workers.growth().post_from_outside([] {});
  workers.growth().post_from_outside([] {});
  EXPECT_EQ(workers.starts(), 1) << "work from outside found no idle worker: exactly one more starts";
  ASSERT_TRUE(workers.all_arrived(2));

  workers.make_busy(true);
  ASSERT_TRUE(workers.all_arrived(3)) << "a worker running a host's code got no other beside it";
  EXPECT_EQ(workers.starts(), 2);

  workers.make_busy(false);
  workers.growth().post_from_outside([] {});
  EXPECT_EQ(workers.starts(), 2) << "a worker started beyond the budget";
  EXPECT_EQ(workers.growth().started_workers(), 3u);
}

// The work comes first: a worker that frees up while another starts takes it, instead of it waiting
// for the start.
TEST(WorkerGrowth, WorkFromOutsideIsPostedBeforeAnotherWorkerStarts) {
  bool posted = false;
  std::vector<bool> posted_at_start;
  detail::WorkerGrowth growth(2, [&] {
    posted_at_start.push_back(posted);
    return true;
  });
  growth.post_from_outside([&] { posted = true; });
  EXPECT_EQ(posted_at_start, std::vector<bool>{true}) << "no worker was idle: one starts, after the post";
  posted = false;
  growth.post_from_outside([&] { posted = true; });
  EXPECT_TRUE(posted) << "the work was not posted";
  EXPECT_EQ(posted_at_start.size(), 1u) << "a second worker started while the first was still starting";
}

TEST(WorkerGrowth, AFreshRuntimeStartsOneWorker) {
  shutdown_global_runtime(10s);
  auto runtime = runtime_handle();
  testing::run([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(runtime->impl().io->growth->started_workers(), 1u) << "of " << runtime->worker_threads();
}

}  // namespace
}  // namespace vesk::base
