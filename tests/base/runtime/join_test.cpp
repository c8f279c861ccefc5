// Joining spawned tasks through handles and sets: results that own memory, tasks that end before or
// while their joiner waits, and many tasks ending at the same moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "base/runtime/blocking.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "base/runtime/runtime.h"
#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"

namespace vesk::base {
namespace {

// A result shaped like the storage layer's: an index beside an address, or an error owning its text
// (long enough to live on the heap, so a result destroyed twice or read after free shows up).
using Keyed = std::expected<std::pair<uint64_t, Address>, std::string>;

std::string error_text(uint64_t i) { return "task " + std::to_string(i) + std::string(48, '!'); }

// How a task reaches its end relative to the task that joins it.
enum class Ending { AtOnce, AfterATimerHop, AfterABlockingHop };

asio::awaitable<void> reach_end(Ending ending) {
  if (ending == Ending::AfterATimerHop) co_await sleep_for(std::chrono::microseconds(50));
  if (ending == Ending::AfterABlockingHop) co_await run_blocking([] {});
}

asio::awaitable<Keyed> keyed(uint64_t i, Ending ending, bool fails) {
  co_await reach_end(ending);
  if (fails) co_return std::unexpected(error_text(i));
  Address address;
  address.bytes[0] = static_cast<uint8_t>(i);
  co_return std::pair{i, address};
}

// True when `outcome` is what keyed(i, _, fails) gives.
bool is_keyed(const std::expected<Keyed, JoinError>& outcome, uint64_t i, bool fails) {
  if (!outcome) return false;
  if (fails) return !*outcome && outcome->error() == error_text(i);
  return *outcome && (*outcome)->first == i && (*outcome)->second.bytes[0] == i;
}

struct JoinCase {
  const char* name;
  Ending ending;
  bool fails;
};

class JoinHandleTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinHandleTest, JoinsInSpawnOrderWithTheResultIntact) {
  auto [name, ending, fails] = GetParam();
  auto join_in_order = [](Ending ending, bool fails) -> asio::awaitable<int> {
    std::vector<JoinHandle<Keyed>> tasks;
    for (uint64_t i = 0; i < 3; ++i) tasks.push_back(spawn(keyed(i, ending, fails)));
    int intact = 0;
    for (uint64_t i = 0; i < tasks.size(); ++i) {
      if (is_keyed(co_await tasks[i].join(), i, fails)) ++intact;
    }
    co_return intact;
  };
  for (int round = 0; round < 200; ++round) ASSERT_EQ(block_on(join_in_order(ending, fails)), 3) << round;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, JoinHandleTest,
    ::testing::Values(JoinCase{"ValueAtOnce", Ending::AtOnce, false},
                      JoinCase{"ErrorAtOnce", Ending::AtOnce, true},
                      JoinCase{"ValueAfterTimer", Ending::AfterATimerHop, false},
                      JoinCase{"ErrorAfterBlockingHop", Ending::AfterABlockingHop, true}),
    [](const auto& info) { return std::string(info.param.name); });

asio::awaitable<int> seven() { co_return 7; }

// A task that has ended is joined at once: the joiner does not wait behind the handlers queued on
// its own executor meanwhile, which under load made each join of a finished check a trip through
// every worker's queue. The joiner runs on an executor of its own, on this thread alone, so that the
// order of its handlers shows whether the join went through the queue.
TEST(JoinHandle, AnEndedTaskIsJoinedWithoutQueueingBehindTheJoinersExecutor) {
  for (int round = 0; round < 20; ++round) {
    JoinHandle<int> task = spawn(seven());
    while (!task.is_finished()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    asio::io_context own;
    bool ran = false;
    auto join_ahead = [](asio::io_context& own, JoinHandle<int>& task, bool& ran) -> asio::awaitable<bool> {
      asio::post(own, [&ran] { ran = true; });
      auto joined = co_await task.join();
      co_return !ran && joined && *joined == 7;
    };
    std::future<bool> joined_first = asio::co_spawn(own, join_ahead(own, task, ran), asio::use_future);
    own.run();
    ASSERT_TRUE(joined_first.get()) << round;
  }
}

// Listeners of a task's end, registered while it runs (the first is kept apart from the others) or
// after it has ended: each is called once, with the task, those of a running task in the order given.
TEST(TaskCore, EveryListenerOfATasksEndIsCalledOnceWithTheTask) {
  for (size_t before_end : {0, 1, 2, 5}) {
    auto gate = std::make_shared<Semaphore>(0);
    auto task = detail::start_task([](std::shared_ptr<Semaphore> gate) -> asio::awaitable<void> {
      auto pass = co_await gate->acquire(1);
    }(gate), {});
    std::mutex lock;
    std::vector<size_t> calls;
    auto listener = [&](size_t n) {
      return [&, n, expected = task.get()](detail::TaskCore& ended) {
        EXPECT_EQ(&ended, expected) << "listener " << n;
        std::lock_guard guard(lock);
        calls.push_back(n);
      };
    };
    for (size_t n = 0; n < before_end; ++n) task->on_finish(listener(n));
    gate->add_permits(1);
    while (task->outcome() == detail::TaskOutcome::Running) std::this_thread::sleep_for(std::chrono::microseconds(50));
    // The outcome is set before the listeners are called: wait for them (bounded).
    auto called = [&] {
      std::lock_guard guard(lock);
      return calls.size();
    };
    for (int i = 0; i < 20000 && called() < before_end; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    task->on_finish(listener(before_end));
    std::lock_guard guard(lock);
    std::vector<size_t> expected;
    for (size_t n = 0; n <= before_end; ++n) expected.push_back(n);
    EXPECT_EQ(calls, expected) << before_end << " listeners before the end";
  }
}

// Many tasks held at one gate and released together, so they finish while the set's owner waits.
constexpr uint64_t kTogether = 16;

template <class T>
asio::awaitable<T> gated(std::shared_ptr<Semaphore> gate, uint64_t i) {
  auto pass = co_await gate->acquire(1);
  if constexpr (std::is_same_v<T, int>) {
    co_return static_cast<int>(i);
  } else if constexpr (std::is_same_v<T, Keyed>) {
    co_return std::unexpected(error_text(i));
  }
}

// The index a gated<T> task returned, to check that every task is reported exactly once.
template <class T>
uint64_t index_of(const std::expected<T, JoinError>& outcome, uint64_t position) {
  if constexpr (std::is_same_v<T, int>) {
    return static_cast<uint64_t>(*outcome);
  } else if constexpr (std::is_same_v<T, Keyed>) {
    return std::stoull(outcome->error().substr(5));
  } else {
    return position;
  }
}

template <class T>
class JoinSetTogetherTest : public ::testing::Test {};
using SetResults = ::testing::Types<int, void, Keyed>;
TYPED_TEST_SUITE(JoinSetTogetherTest, SetResults);

TYPED_TEST(JoinSetTogetherTest, ReportsEachOfManyTasksEndingAtOnceExactlyOnce) {
  auto release_and_join = []() -> asio::awaitable<std::set<uint64_t>> {
    auto gate = std::make_shared<Semaphore>(0);
    JoinSet<TypeParam> set;
    for (uint64_t i = 0; i < kTogether; ++i) set.spawn(gated<TypeParam>(gate, i));
    gate->add_permits(kTogether);
    std::set<uint64_t> seen;
    while (auto outcome = co_await set.join_next()) {
      EXPECT_TRUE(*outcome);
      if (*outcome) seen.insert(index_of(*outcome, seen.size()));
    }
    co_return seen;
  };
  for (int round = 0; round < 50; ++round) ASSERT_EQ(block_on(release_and_join()).size(), kTogether) << round;
}

// join_until_error exists exactly for sets of std::expected results.
template <class T>
concept JoinsUntilError = requires(JoinSet<T>& set) { set.join_until_error([](JoinError) { return 0; }); };
static_assert(!JoinsUntilError<int> && !JoinsUntilError<void>);
static_assert(JoinsUntilError<std::expected<int, int>> && JoinsUntilError<std::expected<void, int>>);

using JoinStep = std::expected<void, std::string>;

asio::awaitable<JoinStep> step(bool fails, bool throws) {
  co_await sleep_for(std::chrono::microseconds(50));
  if (throws) throw std::runtime_error("step threw");
  if (fails) co_return std::unexpected(std::string("step failed"));
  co_return JoinStep{};
}

TEST(JoinSet, JoinUntilErrorOnVoidStepsGivesTheFirstErrorOrSuccess) {
  struct Case {
    bool fails;
    bool throws;
    JoinStep expected;
  };
  const Case cases[] = {
      {false, false, JoinStep{}},
      {true, false, std::unexpected(std::string("step failed"))},
      {false, true, std::unexpected(std::string("join failed"))},
  };
  for (const auto& c : cases) {
    auto body = [](bool fails, bool throws) -> asio::awaitable<JoinStep> {
      JoinSet<JoinStep> set;
      for (int i = 0; i < 4; ++i) set.spawn(step(fails && i == 2, throws && i == 1));
      co_return co_await set.join_until_error([](JoinError) { return std::string("join failed"); });
    };
    EXPECT_EQ(block_on(body(c.fails, c.throws)), c.expected) << c.fails << c.throws;
  }
}

}  // namespace
}  // namespace vesk::base
