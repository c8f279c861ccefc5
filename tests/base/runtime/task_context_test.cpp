/*
 * Checks that a context installed for a scope is seen by the code running in it, wherever that
 * code continues: after an await, on a pool thread or in a spawned task. Contexts carry a name,
 * and seen reads back the one installed at the point of the call, so tests compare names instead
 * of objects. Synchronous scopes cover a plain call and scope_task_context covers a coroutine,
 * which run drives to its end from the test thread.
 */
#include "base/runtime/task_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/runtime/blocking.h"
#include "base/runtime/channel.h"
#include "base/runtime/compute_pool.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "base/runtime/oneshot.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/thread_name.h"
#include "base/runtime/runtime_test_support.h"

namespace vesk::base {
namespace {

using testing::run;

struct CallContext {
  std::string name;
};

// The value is held through a shared pointer and read back by its type: asking for another type
// gives null, which seen would report as "-".
TaskContext context_named(std::string name) {
  return TaskContext::of(std::make_shared<CallContext>(CallContext{std::move(name)}));
}

// The name of the installed context, or "-" when none is installed.
std::string seen() {
  auto context = try_current_task_context();
  auto call = context.get_if<CallContext>();
  return call ? call->name : "-";
}

TEST(TaskContext, OutsideAnyScopeNothingIsInstalled) {
  EXPECT_EQ(seen(), "-");
  // The read ends the process, so it happens in the child process of a death test.
  // try_current_task_context gives an empty context instead, which is why seen can be called
  // anywhere.
  EXPECT_DEATH(current_task_context(), "cannot access a task-local storage value without setting it first");
}

TEST(TaskContext, SyncScopesNestAndRestore) {
  auto outer = context_named("outer");
  sync_scope_task_context(outer, [&] {
    EXPECT_TRUE(current_task_context().same_value(outer));
    // The inner scope ends with this statement, and the next line checks that the outer value is
    // back, not merely that the inner one is gone.
    sync_scope_task_context(context_named("inner"), [] { EXPECT_EQ(seen(), "inner"); });
    EXPECT_EQ(seen(), "outer");
  });
  EXPECT_EQ(seen(), "-");
}

TEST(TaskContext, TypedReadRejectsAnotherType) {
  auto context = TaskContext::of(std::make_shared<int>(7));
  EXPECT_EQ(context.get_if<CallContext>(), nullptr);
  ASSERT_NE(context.get_if<int>(), nullptr);
  EXPECT_EQ(*context.get_if<int>(), 7);
}

// Every observation point of one task: each must see the task's own context.
asio::awaitable<std::vector<std::string>> observe_across_hops() {
  std::vector<std::string> views;
  views.push_back(seen());
  co_await sleep_for(std::chrono::milliseconds(1));
  views.push_back(seen());
  // The lambda runs on a pool thread and the next push runs back in the task, so the two check the
  // way out and the way back separately.
  views.push_back(co_await run_blocking([] { return seen(); }));
  views.push_back(seen());
  views.push_back(co_await run_compute([] { return seen(); }));
  views.push_back(seen());
  // The child is given no context of its own; it must take over the one installed where spawn is
  // called.
  auto child = spawn([]() -> asio::awaitable<std::string> { co_return seen(); }());
  views.push_back((co_await child.join()).value());
  auto [tx, rx] = bounded_channel<int>(1);
  auto sender = spawn([](Sender<int> tx) -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::milliseconds(2));
    co_await tx.send(1);
  }(std::move(tx)));
  co_await rx.receive();
  views.push_back(seen());
  co_return views;
}

TEST(TaskContext, SurvivesEveryAwaitThreadHopAndSpawn) {
  auto views = run(scope_task_context(context_named("call"), observe_across_hops()));
  // One entry for each of the eight observations, so a skipped one fails as well as a wrong one.
  EXPECT_EQ(views, std::vector<std::string>(8, "call"));
}

TEST(TaskContext, ManyConcurrentTasksEachKeepTheirOwn) {
  auto check_all = []() -> asio::awaitable<int> {
    JoinSet<bool> set;
    for (int i = 0; i < 64; ++i) {
      auto name = std::to_string(i);
      // The same name goes into the context and the coroutine's parameter, so each task can
      // compare what it sees with a copy that does not depend on the context.
      set.spawn(scope_task_context(context_named(name), [](std::string name) -> asio::awaitable<bool> {
        bool same = true;
        for (int round = 0; round < 5; ++round) {
          co_await sleep_for(std::chrono::microseconds(100));
          same = same && seen() == name;
          same = same && (co_await run_blocking([] { return seen(); })) == name;
        }
        co_return same;
      }(name)));
    }
    int mismatches = 0;
    // A task that ended by abort or exception has no value, so value() throws here instead of
    // counting as a match.
    for (auto& outcome : co_await set.join_all()) mismatches += outcome.value() ? 0 : 1;
    co_return mismatches;
  };
  EXPECT_EQ(run(check_all()), 0);
}

TEST(TaskContext, NestedScopesShowTheOuterValueAgainAfterTheInnerEnds) {
  auto body = []() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> views;
    views.push_back(seen());
    views.push_back(co_await scope_task_context(context_named("inner"), []() -> asio::awaitable<std::string> {
      co_await sleep_for(std::chrono::milliseconds(1));
      co_return seen();
    }()));
    views.push_back(seen());
    co_return views;
  };
  auto views = run(scope_task_context(context_named("outer"), body()));
  EXPECT_EQ(views, (std::vector<std::string>{"outer", "inner", "outer"}));
}

TEST(TaskContext, SpawnedTaskOutlivesItsSpawnerWithTheSameValue) {
  auto [trigger_tx, trigger_rx] = oneshot_channel<int>();
  auto [report_tx, report_rx] = unbounded_channel<std::string>();
  auto spawner = [](OneshotReceiver<int> trigger, Sender<std::string> report) -> asio::awaitable<void> {
    // The handle is dropped at once, yet the task must go on. It waits for the trigger, which is
    // sent after the spawner and its scope have ended.
    spawn([](OneshotReceiver<int> trigger, Sender<std::string> report) -> asio::awaitable<void> {
      co_await trigger.receive();
      report.try_send(seen());
    }(std::move(trigger), std::move(report)));
    co_return;
  };
  run(scope_task_context(context_named("call"), spawner(std::move(trigger_rx), std::move(report_tx))));
  trigger_tx.send(1);
  auto report = run([](Receiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
    co_return co_await rx.receive();
  }(std::move(report_rx)));
  EXPECT_EQ(report, "call");
}

TEST(TaskContext, WorkStartedOutsideAnyScopeSeesNothing) {
  auto task = spawn([]() -> asio::awaitable<std::string> { co_return seen(); }());
  EXPECT_EQ(run(task.join()).value(), "-");
  EXPECT_EQ(run(run_blocking([] { return seen(); })), "-");
}

TEST(TaskContext, FireAndForgetBlockingWorkSeesTheValue) {
  auto [tx, rx] = unbounded_channel<std::string>();
  sync_scope_task_context(context_named("call"), [&tx] {
    // The scope ends as soon as the job is handed over, perhaps before it runs, so the context has
    // to travel with the job. The lambda is mutable because sending changes the captured sender.
    spawn_blocking([tx = std::move(tx)]() mutable { tx.try_send(seen()); });
  });
  auto report = run([](Receiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
    co_return co_await rx.receive();
  }(std::move(rx)));
  EXPECT_EQ(report, "call");
}

TEST(TaskContext, EndingThreadReadsNothing) {
  struct ReadAtExit {
    std::string* out;
    // Runs while the thread's local objects are being destroyed, when the context's own storage is
    // already gone; the read must answer empty instead of touching it.
    ~ReadAtExit() { *out = try_current_task_context() ? "value" : "none"; }
  };
  std::string observed;
  std::thread([&observed] {
    // Built before the cell, so destroyed after it.
    thread_local ReadAtExit reader{&observed};
    (void)reader;
    // Uses the context on this thread, so that its storage exists and has to be destroyed at
    // thread exit.
    sync_scope_task_context(context_named("call"), [] { EXPECT_EQ(seen(), "call"); });
  }).join();
  // The join comes first, so the destructor has run; "none" also shows that it did, since the
  // string starts empty.
  EXPECT_EQ(observed, "none");
}

}  // namespace
}  // namespace vesk::base
