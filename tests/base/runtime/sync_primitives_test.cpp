/*
 * Runs the runtime's task sets, channels, semaphore, notifier, locks, interval and shutdown
 * through short scenarios. Most tests build a coroutine that sets up tasks, steers them into a
 * known state and returns what it saw; block_on runs it from the test thread, where the result is
 * checked. Steps are ordered by waiting for a counter where one can be read, and by short sleeps
 * elsewhere. The shutdown tests replace the process-wide runtime, so each ends by running work on
 * the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/async_mutex.h"
#include "base/runtime/blocking.h"
#include "base/runtime/channel.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "base/runtime/notify.h"
#include "base/runtime/oneshot.h"
#include "base/runtime/runtime.h"
#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"
#include "base/runtime/thread_name.h"
#include "base/runtime/compute_pool.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

// Yields until `count()` reaches `at_least` (bounded, so a fault fails instead of hanging).
template <class Count>
asio::awaitable<void> until(Count count, size_t at_least) {
  // With 10000 rounds of at least 100 µs it gives up after a second or more. It returns normally
  // even then, so the caller's next check has to notice that the count was not reached.
  for (int i = 0; i < 10000 && static_cast<size_t>(count()) < at_least; ++i) co_await sleep_for(100us);
}

asio::awaitable<int> value_after(int value, std::chrono::microseconds delay) {
  co_await sleep_for(delay);
  co_return value;
}

TEST(JoinSet, CollectsEveryOutcomeInCompletionOrder) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    JoinSet<int> set;
    std::vector<OneshotSender<int>> triggers;
    for (int i = 0; i < 3; ++i) {
      auto [tx, rx] = oneshot_channel<int>();
      triggers.push_back(std::move(tx));
      // The receiver is passed as a parameter, not captured: parameters move into the coroutine's
      // frame, while captures stay in the temporary lambda, which is destroyed at the end of this
      // statement. The other inline coroutines here take their data as parameters for the same
      // reason.
      set.spawn([](OneshotReceiver<int> rx) -> asio::awaitable<int> {
        co_return (co_await rx.receive()).value();
      }(std::move(rx)));
    }
    std::vector<int> order;
    // Each join is awaited before the next trigger fires, so just one task can be finished at a
    // time. Task 2 was spawned last but is released first, which tells completion order from spawn
    // order.
    for (int i : {2, 0, 1}) {
      triggers[i].send(i);
      order.push_back((co_await set.join_next())->value());
    }
    // With all three outcomes taken, the set answers with an empty result instead of waiting.
    EXPECT_FALSE(co_await set.join_next());
    co_return order;
  };
  EXPECT_EQ(block_on(body()), (std::vector<int>{2, 0, 1}));
}

TEST(JoinSet, DroppingTheSetAbortsTasksStillRunning) {
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto body = [](std::shared_ptr<std::atomic<int>> finished) -> asio::awaitable<void> {
    JoinSet<void> set;
    for (int i = 0; i < 4; ++i) {
      set.spawn([](std::shared_ptr<std::atomic<int>> finished) -> asio::awaitable<void> {
        // The sleep is far longer than the test, so a count above zero could only come from a task
        // that ran on past its interrupted sleep.
        co_await sleep_for(10s);
        finished->fetch_add(1);
      }(finished));
    }
    // Gives the tasks time to start and reach their sleep before the set is destroyed at the end
    // of this coroutine.
    co_await sleep_for(1ms);
  };
  block_on(body(finished));
  // Leaves the aborted tasks some time to unwind, so that a wrong increment would show in the
  // count.
  block_on(sleep_for(20ms));
  EXPECT_EQ(finished->load(), 0);
}

TEST(JoinSet, FirstErrorStopsTheRest) {
  using Step = std::expected<int, std::string>;
  auto body = []() -> asio::awaitable<std::expected<std::vector<int>, std::string>> {
    JoinSet<Step> set;
    set.spawn([]() -> asio::awaitable<Step> { co_return 1; }());
    set.spawn([]() -> asio::awaitable<Step> {
      co_await sleep_for(1ms);
      co_return std::unexpected(std::string("broken"));
    }());
    // Would hold the result back for 10 s if the set waited for all of its tasks after the error.
    set.spawn([]() -> asio::awaitable<Step> {
      co_await sleep_for(10s);
      co_return 3;
    }());
    // The callback turns a JoinError, which a task ended by abort or exception reports, into the
    // step's own error type. Here the error comes from the second task's returned value, so the
    // text is "broken" and not "join".
    co_return co_await set.join_until_error([](JoinError) { return std::string("join"); });
  };
  auto result = block_on(body());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "broken");
}

TEST(JoinSet, TaskEndedByAnExceptionReportsFailureWithItsNumberAndText) {
  auto failing = [] {
    return spawn([]() -> asio::awaitable<int> {
      throw std::runtime_error("bad");
      // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
      // the call itself, before spawn had a task to record it in.
      co_return 1;
    }());
  };
  auto first = block_on(failing().join());
  auto second = block_on(failing().join());
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().kind, JoinError::Kind::Failed);
  EXPECT_EQ(first.error().message, "bad");
  EXPECT_NE(first.error().task_id, 0u);
  EXPECT_NE(first.error().task_id, second.error().task_id);
}

TEST(JoinSet, AbortedTasksReportAbortWhateverTheyWaitOn) {
  auto body = []() -> asio::awaitable<std::vector<bool>> {
    // Nothing here can complete by itself: the semaphore has no permits, nobody notifies, and the
    // sender kept in this frame holds the channel open. The tasks use these objects by reference,
    // so they are all joined before the frame ends.
    Semaphore semaphore(0);
    Notify notify;
    auto [tx, rx] = bounded_channel<int>(1);
    std::vector<JoinHandle<void>> tasks;
    tasks.push_back(spawn(sleep_for(10s)));
    tasks.push_back(spawn([](Semaphore& s) -> asio::awaitable<void> { co_await s.acquire(1); }(semaphore)));
    tasks.push_back(spawn([](Notify& n) -> asio::awaitable<void> { co_await n.notified(); }(notify)));
    tasks.push_back(spawn([](Receiver<int>& rx) -> asio::awaitable<void> { co_await rx.receive(); }(rx)));
    // The acquire has to be queued before the abort, or the later check that an aborted waiter
    // leaves the line would prove nothing.
    co_await until([&] { return semaphore.waiters(); }, 1);
    std::vector<bool> aborted;
    for (auto& task : tasks) {
      task.abort();
      auto joined = co_await task.join();
      // An abort carries no text, unlike a failure, whose message is that of the exception.
      aborted.push_back(!joined && joined.error().kind == JoinError::Kind::Aborted && joined.error().message.empty());
    }
    // The aborted acquire left the line: a new waiter gets the next permit.
    auto next = spawn([](Semaphore& s) -> asio::awaitable<void> { auto p = co_await s.acquire(1); }(semaphore));
    co_await until([&] { return semaphore.waiters(); }, 1);
    // A single permit is enough if the new waiter is at the head. Had the aborted one kept its
    // place, the permit would go to it and the join below would not end.
    semaphore.add_permits(1);
    aborted.push_back(co_await next.join() == std::expected<void, JoinError>{});
    co_return aborted;
  };
  // Four aborted tasks and the one served waiter give five entries.
  EXPECT_EQ(block_on(body()), std::vector<bool>(5, true));
}

TEST(Channel, BoundedDeliversInOrderAndEndsWhenSendersAreGone) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = bounded_channel<int>(2);
    // The sender is moved, not copied. A copy left in this frame would keep the channel open, and
    // the receive loop below, which stops at the empty result, would never end.
    spawn([](Sender<int> tx) -> asio::awaitable<void> {
      for (int i = 0; i < 10; ++i) co_await tx.send(i);
    }(std::move(tx)));
    std::vector<int> got;
    while (auto value = co_await rx.receive()) got.push_back(*value);
    co_return got;
  };
  EXPECT_EQ(block_on(body()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Senders that together send far more than a bounded channel holds: every value arrives once, and
// each sender's values in its own order.
TEST(Channel, ManySendersPastTheCapacityDeliverEverythingInPerSenderOrder) {
  struct Case {
    size_t capacity;
    int senders;
    int per_sender;
  };
  // The second case is the tightest: 8 senders with 20 values each push 160 values through a
  // single slot, so most sends have to wait for room.
  for (auto [capacity, senders, per_sender] : {Case{1, 1, 50}, Case{1, 8, 20}, Case{3, 4, 40}}) {
    auto body = [](size_t capacity, int senders, int per_sender) -> asio::awaitable<bool> {
      auto [tx, rx] = bounded_channel<std::pair<int, int>>(capacity);
      for (int s = 0; s < senders; ++s) {
        // Each task owns a copy of the sender. The original is dropped after the loop, so the
        // channel ends when the last task does.
        spawn_detached([](Sender<std::pair<int, int>> tx, int s, int count) -> asio::awaitable<void> {
          for (int i = 0; i < count; ++i) co_await tx.send({s, i});
        }(tx, s, per_sender));
      }
      { auto drop = std::move(tx); }
      // next[s] is the value expected from sender s. For sender 2 the pair {2, 0} matches and
      // raises next[2] to 1, so {2, 1} must follow; a repeated or skipped value breaks the match.
      std::vector<int> next(senders, 0);
      bool in_order = true;
      while (auto value = co_await rx.receive()) in_order = in_order && next[value->first]++ == value->second;
      // Each counter has to reach per_sender, which also catches values lost at the end of a
      // sender's run.
      co_return in_order && next == std::vector<int>(senders, per_sender);
    };
    // How the senders interleave depends on thread timing, so each case is repeated to meet more
    // of the possible orders.
    for (int round = 0; round < 20; ++round) {
      ASSERT_TRUE(block_on(body(capacity, senders, per_sender))) << capacity << " " << senders << " " << round;
    }
  }
}

TEST(Channel, SendersWaitingForRoomLearnThatTheReceiverIsGone) {
  auto body = []() -> asio::awaitable<std::vector<bool>> {
    auto [tx, rx] = bounded_channel<int>(1);
    // Takes the only slot and is never received, so the three sends below cannot succeed.
    EXPECT_TRUE(co_await tx.send(0));
    std::vector<JoinHandle<bool>> waiting;
    for (int i = 1; i <= 3; ++i) {
      waiting.push_back(spawn([](Sender<int> tx, int i) -> asio::awaitable<bool> { co_return co_await tx.send(i); }(tx, i)));
    }
    // Lets the three sends join the line before the receiver goes away, so that its end has
    // waiters to wake.
    co_await sleep_for(1ms);
    { auto gone = std::move(rx); }
    std::vector<bool> delivered;
    for (auto& task : waiting) delivered.push_back((co_await task.join()).value());
    co_return delivered;
  };
  EXPECT_EQ(block_on(body()), std::vector<bool>(3, false));
}

// A closed channel refuses the sender waiting for room and every later send, drops what was queued,
// and its receiver sees the end only once the sender is gone.
TEST(Channel, AClosedChannelRefusesSendsAndEndsWhenTheSendersAreGone) {
  struct Seen {
    std::vector<bool> sent;
    // Starts at the wrong answer, so the check cannot pass unless the receive result was stored.
    bool received_after_close = true;
    std::chrono::steady_clock::duration waited{};
  };
  auto body = []() -> asio::awaitable<Seen> {
    auto [tx, rx] = bounded_channel<int>(1);
    auto sender = spawn([](Sender<int> tx) -> asio::awaitable<std::vector<bool>> {
      std::vector<bool> outcome;
      for (int i = 0; i < 3; ++i) outcome.push_back(co_await tx.send(i));
      // Keeps the sender alive after its last send. The receiver must wait about these 50 ms for
      // the end, and the test asks for 40 to leave room for timing.
      co_await sleep_for(50ms);
      co_return outcome;
    }(std::move(tx)));
    // By now value 0 should be queued and the send of 1 waiting for room. Closing earlier could
    // refuse the first value too and change the expected outcomes.
    co_await sleep_for(5ms);
    // Taken before the close, so the measured wait covers the whole time from closing to the end.
    const auto closed = std::chrono::steady_clock::now();
    rx.close();
    Seen seen;
    auto rest = co_await rx.receive();
    seen.waited = std::chrono::steady_clock::now() - closed;
    seen.received_after_close = rest.has_value();
    seen.sent = (co_await sender.join()).value();
    co_return seen;
  };
  const Seen seen = block_on(body());
  // The first value fits, the second waits for room and is refused, the third is refused at once.
  EXPECT_EQ(seen.sent, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(seen.received_after_close) << "the queued value was not dropped";
  EXPECT_GE(seen.waited, 40ms) << "the receiver saw the end before the sender was gone";
}

TEST(Channel, FullBoundedChannelRefusesTrySendAndGoneReceiverRefusesAll) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  // Receiving frees the single slot, which is why the next try_send succeeds.
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(tx.try_send(3));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.try_send(4));
  auto [utx, urx] = unbounded_channel<int>();
  // Nothing is read from this channel, so all the values have to be queued without a refusal.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(utx.try_send(i));
}

TEST(Channel, OneshotGivesTheValueOrNothingWhenTheSenderIsDropped) {
  auto receive = [](OneshotReceiver<int> rx) -> asio::awaitable<std::optional<int>> {
    co_return co_await rx.receive();
  };
  auto [tx, rx] = oneshot_channel<int>();
  // The value is sent before anyone waits for it, so the channel has to keep it until the receive
  // below.
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(block_on(receive(std::move(rx))), 5);
  auto [dropped_tx, dropped_rx] = oneshot_channel<int>();
  { auto gone = std::move(dropped_tx); }
  EXPECT_EQ(block_on(receive(std::move(dropped_rx))), std::nullopt);
}

TEST(Semaphore, WaitersAreServedInArrivalOrderAndGainedPermitsWakeThem) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    auto semaphore = std::make_shared<Semaphore>(0);
    auto order = std::make_shared<std::vector<int>>();
    auto lock = std::make_shared<std::mutex>();
    JoinSet<void> set;
    // The first waiter asks for 2: the later single-permit waiters must not overtake it.
    for (int i = 0; i < 3; ++i) {
      set.spawn([](std::shared_ptr<Semaphore> semaphore, std::shared_ptr<std::vector<int>> order,
                   std::shared_ptr<std::mutex> lock, int i) -> asio::awaitable<void> {
        auto permit = co_await semaphore->acquire(i == 0 ? 2 : 1);
        // Waiters released together can run on different threads, so the vector needs the lock.
        // The task does not suspend while holding it, as a blocking mutex must not be held across
        // an await.
        std::lock_guard guard(*lock);
        order->push_back(i);
        // Keeps the permits from going back to the semaphore. If waiter 0 returned its two, they
        // would let the other two through before the check that it ran alone.
        permit.forget();
      }(semaphore, order, lock, i));
      // Waits until this task is in line before the next is spawned; otherwise the arrival order
      // would be left to the scheduler.
      co_await until([&] { return semaphore->waiters(); }, i + 1);
    }
    semaphore->add_permits(1);
    co_await sleep_for(2ms);
    EXPECT_TRUE(order->empty()) << "one free permit must not let later waiters pass the first";
    semaphore->add_permits(1);
    // The number of waiters falls from 3 to 2, while until can only wait for a count to rise, so
    // the wanted state is mapped to 1.
    co_await until([&] { return semaphore->waiters() == 2 ? 1 : 0; }, 1);
    // A waiter leaves the line before its task has resumed and stored its number, so the vector
    // needs a wait of its own.
    co_await until([&] {
      std::lock_guard guard(*lock);
      return order->size();
    }, 1);
    EXPECT_EQ(*order, std::vector<int>{0});
    semaphore->add_permits(2);
    co_await set.join_all();
    co_return *order;
  };
  auto order = block_on(body());
  // Compared as a set because the last two waiters are released together and may store their
  // numbers in either order.
  EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2}));
}

TEST(Notify, StoresOneWakeUpButNotifyWaitersStoresNone) {
  auto body = []() -> asio::awaitable<bool> {
    Notify notify;
    // Comes before any waiter, so the next line returns only if the wake-up was stored.
    notify.notify_one();
    co_await notify.notified();
    // Nobody waits at this moment. If this call stored a wake-up, the late task would finish
    // during the 5 ms below.
    notify.notify_waiters();
    auto late = spawn([](Notify& notify) -> asio::awaitable<void> { co_await notify.notified(); }(notify));
    co_await sleep_for(5ms);
    bool still_waiting = !late.is_finished();
    // Releases the late task, which uses the notifier by reference and so must end before this
    // frame does.
    notify.notify_one();
    co_await late.join();
    co_return still_waiting;
  };
  EXPECT_TRUE(block_on(body()));
}

TEST(Locks, MutexExcludesAndReadersShareUntilAWriterWaits) {
  auto body = []() -> asio::awaitable<void> {
    AsyncMutex mutex;
    auto held = co_await mutex.lock();
    EXPECT_FALSE(mutex.try_lock());
    // Assigning an empty guard destroys the held lock, so the next try_lock finds the mutex free.
    held = {};
    EXPECT_TRUE(mutex.try_lock());

    AsyncRwLock rw;
    auto r1 = co_await rw.read();
    auto r2 = rw.try_read();
    EXPECT_TRUE(r2);
    EXPECT_FALSE(rw.try_write());
    auto writer = spawn([](AsyncRwLock& rw) -> asio::awaitable<void> { auto w = co_await rw.write(); }(rw));
    // The writer must be in line before try_read is tested; with readers alone a further read
    // would be granted.
    co_await until([&] { return rw.waiters(); }, 1);
    EXPECT_FALSE(rw.try_read()) << "a waiting writer holds back new readers";
    // Both readers have to leave before the writer gets in. Its own guard dies with its task, so
    // after the join the lock is free for try_write.
    r1 = {};
    r2.reset();
    co_await writer.join();
    EXPECT_TRUE(rw.try_write());
  };
  block_on(body());
}

TEST(Interval, FirstTickIsImmediateAndLaterTicksWaitAPeriod) {
  auto body = []() -> asio::awaitable<std::pair<std::chrono::steady_clock::duration,
                                                std::chrono::steady_clock::duration>> {
    Interval interval(100ms);
    auto start = std::chrono::steady_clock::now();
    co_await interval.tick();
    auto first = std::chrono::steady_clock::now() - start;
    co_await interval.tick();
    // Measured from the start and not from the first tick, so it covers both waits: almost
    // nothing, then one period.
    auto second = std::chrono::steady_clock::now() - start;
    co_return std::pair{first, second};
  };
  auto [first, second] = block_on(body());
  EXPECT_LT(first, 100ms);
  EXPECT_GE(second, 100ms);
}

// A background loop that is told to stop learns it from the wait's answer: no exception ends the task.
TEST(Interval, ASleepCutShortByAnAbortAnswersFalseAndAFullOneTrue) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    auto started = std::make_shared<std::atomic<bool>>(false);
    // The -1 means that the sleeper never stored an answer, which keeps that case apart from 0 for
    // a sleep cut short.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    auto sleeper = [](std::shared_ptr<std::atomic<bool>> started,
                      std::shared_ptr<std::atomic<int>> answer) -> asio::awaitable<void> {
      started->store(true);
      const bool waited = co_await sleep_unless_cancelled(10s);
      answer->store(waited ? 1 : 0);
    };
    auto task = spawn(sleeper(started, answer));
    auto has_started = [started] { return started->load() ? 1 : 0; };
    // An abort that came before the body ran could leave no answer at all, so the task must have
    // started first.
    co_await until(has_started, 1);
    task.abort();
    auto joined = co_await task.join();
    const bool full = co_await sleep_unless_cancelled(1ms);
    // Checks just that no exception ended the task; whether the join reports success or an abort
    // is left open.
    const bool failed = !joined && joined.error().kind == JoinError::Kind::Failed;
    co_return std::vector<int>{answer->load(), failed ? 1 : 0, full ? 1 : 0};
  };
  EXPECT_EQ(block_on(body()), (std::vector<int>{0, 0, 1}));
}

TEST(Runtime, ThreadsAreNamedAndTheHandleInsideATaskIsItsRuntime) {
  auto body = []() -> asio::awaitable<std::pair<std::string, bool>> {
    auto outer = runtime_handle();
    auto name = current_thread_name();
    auto compute_name = co_await run_compute([] { return current_thread_name(); });
    EXPECT_TRUE(compute_name.starts_with("vesk-compute-")) << compute_name;
    // The second handle is read after the compute job was awaited, so the task must still find the
    // same runtime after that hop.
    co_return std::pair{name, outer == runtime_handle()};
  };
  auto [name, same] = block_on(body());
  EXPECT_TRUE(name.starts_with("vesk-rt-")) << name;
  EXPECT_LE(name.size(), kMaxThreadNameLength);
  EXPECT_TRUE(same);
  // Cutting to 15 characters leaves 15 only if the name is at least that long. Linux keeps no more
  // than 15 characters of a thread name.
  EXPECT_EQ(compute_thread_name(1234).substr(0, 15).size(), 15u);
}

TEST(Runtime, BlockingWaitFromARuntimeThreadIsRefused) {
  auto body = []() -> asio::awaitable<bool> {
    try {
      // Blocking here would hold a thread that the awaited work may need to run on, so block_on
      // throws instead of waiting.
      block_on(sleep_for(1ms));
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(block_on(body()));
}

TEST(Runtime, ShutdownWaitsForBackgroundTasksAndTheNextHandleIsANewRuntime) {
  auto before = runtime_handle();
  // The compute pool belongs to the process and not to one runtime, so its address must be the
  // same after the shutdown.
  auto* pool = &compute_pool();
  auto done = std::make_shared<std::atomic<bool>>(false);
  spawn_background([](std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
    co_await sleep_for(5ms);
    done->store(true);
  }(done));
  // The limit is far above the task's 5 ms, so the shutdown can wait for it to finish instead of
  // dropping it.
  shutdown_global_runtime(10s);
  EXPECT_TRUE(done->load());
  auto after = runtime_handle();
  EXPECT_NE(before, after);
  EXPECT_EQ(pool, &compute_pool());
  EXPECT_EQ(block_on(value_after(7, 0us)), 7);
}

TEST(Runtime, ShutdownDropsUnfinishedTasksAndLeavesNothingDangling) {
  auto started = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 4; ++i) {
    spawn_detached([](std::shared_ptr<std::atomic<int>> started,
                      std::shared_ptr<std::atomic<int>> finished) -> asio::awaitable<void> {
      // The set lives in the frame of a task that gets dropped, so destroying that frame also has
      // to deal with a child still asleep.
      JoinSet<void> children;
      children.spawn(sleep_for(10s));
      ++*started;
      co_await run_blocking([] { std::this_thread::sleep_for(20ms); });
      co_await children.join_all();
      ++*finished;
    }(started, finished));
  }
  // Runs on the test thread, which cannot await, so it polls with a thread sleep. Shutting down
  // before the four tasks had started would not test dropping them midway.
  for (int i = 0; i < 10000 && started->load() < 4; ++i) std::this_thread::sleep_for(100us);
  shutdown_global_runtime(1s);
  EXPECT_EQ(started->load(), 4);
  EXPECT_EQ(finished->load(), 0);
  EXPECT_EQ(block_on(value_after(1, 0us)), 1) << "a new runtime serves the next call";
}

// A child's pool job that writes into memory its parent's frame owns (the parent joins the child
// before it ends), on the compute pool (the longer job, which the blocking pool's stop does not wait
// for) or on the blocking pool.
asio::awaitable<void> write_late(uint8_t* slot, bool compute, std::shared_ptr<std::atomic<int>> started,
                                 std::shared_ptr<std::atomic<int>> written) {
  // The counters are shared and outlive the frames, but slot is a bare pointer into the parent's
  // vector. The job may therefore write only while the parent's frame exists.
  auto job = [slot, compute, started, written] {
    ++*started;
    std::this_thread::sleep_for(compute ? 600ms : 200ms);
    *slot = 1;
    ++*written;
  };
  if (compute) {
    co_await run_compute(std::move(job));
  } else {
    co_await run_blocking(std::move(job));
  }
}

TEST(Runtime, ShutdownLetsPoolJobsEndBeforeItDestroysTheFramesTheyWriteInto) {
  auto started = std::make_shared<std::atomic<int>>(0);
  auto written = std::make_shared<std::atomic<int>>(0);
  spawn_detached([](std::shared_ptr<std::atomic<int>> started,
                    std::shared_ptr<std::atomic<int>> written) -> asio::awaitable<void> {
    // Sized once and never resized, as the jobs hold pointers to its elements.
    std::vector<uint8_t> into(2, 0);
    JoinSet<void> children;
    children.spawn(write_late(&into[0], true, started, written));
    children.spawn(write_late(&into[1], false, started, written));
    co_await children.join_all();
  }(started, written));
  for (int i = 0; i < 10000 && started->load() < 2; ++i) std::this_thread::sleep_for(100us);
  // The longer job takes 600 ms, well within the limit. Both writes must be counted when this
  // returns.
  shutdown_global_runtime(5s);
  EXPECT_EQ(written->load(), 2);
  EXPECT_EQ(block_on(value_after(3, 0us)), 3) << "a new runtime serves the next call";
}

TEST(Runtime, AThreadBlockedOnWorkThatShutdownDropsIsReleasedWithAnError) {
  std::atomic<bool> started{false};
  // Written by the blocked thread and read after the join, which orders the two accesses without a
  // lock.
  std::string error;
  std::thread blocked([&] {
    try {
      block_on([](std::atomic<bool>& started) -> asio::awaitable<void> {
        started.store(true);
        co_await sleep_for(1h);
      }(started));
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
  });
  for (int i = 0; i < 10000 && !started.load(); ++i) std::this_thread::sleep_for(100us);
  // The 1 h sleep cannot end within the limit, so the work is dropped, and block_on must throw in
  // the waiting thread or the join below would hang.
  shutdown_global_runtime(1s);
  blocked.join();
  EXPECT_EQ(error, "the runtime was shut down before the work ended");
  EXPECT_EQ(block_on(value_after(2, 0us)), 2) << "a new runtime serves the next call";
}

}  // namespace
}  // namespace vesk::base
