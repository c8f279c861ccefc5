// Calls from many host threads at once, calls made from inside a callback, and shutdown from the
// host and from a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capi/frame_host.h"
#include "capi/operation_cases.h"

namespace {

using vesk_test::Common;
using vesk_test::Recorder;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

class CallConcurrency : public ::testing::Test {
 protected:
  ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
  TempDir temp_;
};

TEST_F(CallConcurrency, AsyncCallsFromManyThreadsKeepTheirOwnEvents) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 25;
  std::vector<std::unique_ptr<Recorder>> recorders(kThreads * kCallsPerThread);
  std::vector<std::string> paths(recorders.size());
  for (size_t i = 0; i < recorders.size(); ++i) {
    recorders[i] = std::make_unique<Recorder>();
    paths[i] = (temp_.path() / ("missing-" + std::to_string(i))).string();
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int c = 0; c < kCallsPerThread; ++c) {
        const size_t i = static_cast<size_t>(t * kCallsPerThread + c);
        Common common(paths[i]);
        VeskFileStageArgs args{};
        vesk_file_stage_async(common.get(), &args, recorders[i]->context(), Recorder::callback());
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < recorders.size(); ++i) {
    ASSERT_TRUE(recorders[i]->wait_for_end()) << i;
    ASSERT_EQ(recorders[i]->types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << i;
    EXPECT_EQ(recorders[i]->text(*recorders[i]->find(VESK_EVENT_RESULT)), "Repository not found: " + paths[i]);
  }
}

// The host's context while a callback calls back into the library.
struct NestedCall {
  std::string path;
  Recorder inner;
  std::atomic<int32_t> code{0};
  std::atomic<bool> done{false};
};

void call_blocking_from_callback(const VeskEvent* event, void* context) {
  auto* nested = static_cast<NestedCall*>(context);
  if (event->type != VESK_EVENT_RESULT) return;
  Common common(nested->path);
  VeskBranchListArgs args{};
  nested->code.store(vesk_branch_list(common.get(), &args, nested->inner.context(), Recorder::callback()));
  nested->done.store(true);
}

void call_async_from_callback(const VeskEvent* event, void* context) {
  auto* nested = static_cast<NestedCall*>(context);
  if (event->type != VESK_EVENT_RESULT) return;
  Common common(nested->path);
  VeskBranchListArgs args{};
  vesk_branch_list_async(common.get(), &args, nested->inner.context(), Recorder::callback());
  nested->done.store(true);
}

// A host may wait inside a callback for a call it started there: the call runs on other threads.
void wait_in_callback_for_async_call(const VeskEvent* event, void* context) {
  auto* nested = static_cast<NestedCall*>(context);
  if (event->type != VESK_EVENT_RESULT) return;
  Common common(nested->path);
  VeskBranchListArgs args{};
  vesk_branch_list_async(common.get(), &args, nested->inner.context(), Recorder::callback());
  nested->done.store(nested->inner.wait_for_end());
}

TEST_F(CallConcurrency, ACallbackMayWaitForAnAsyncCallItStarted) {
  NestedCall nested;
  nested.path = (temp_.path() / "missing").string();
  Common common(nested.path);
  VeskBranchInfoArgs args{};
  EXPECT_EQ(vesk_branch_info(common.get(), &args, &nested, &wait_in_callback_for_async_call), 45);
  EXPECT_TRUE(nested.done.load());
  EXPECT_EQ(nested.inner.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
}

TEST_F(CallConcurrency, BlockingCallInsideACallbackFailsAtOnce) {
  NestedCall nested;
  nested.path = (temp_.path() / "missing").string();
  Common common(nested.path);
  VeskBranchInfoArgs args{};
  EXPECT_EQ(vesk_branch_info(common.get(), &args, &nested, &call_blocking_from_callback), 45);
  ASSERT_TRUE(nested.done.load());
  EXPECT_EQ(nested.code.load(), -1);
  ASSERT_TRUE(nested.inner.wait_for_end());
  ASSERT_EQ(nested.inner.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
  const std::string message = nested.inner.text(*nested.inner.find(VESK_EVENT_RESULT));
  EXPECT_NE(message.find("vesk_branch_list"), std::string::npos) << message;
  EXPECT_NE(message.find("vesk_branch_list_async"), std::string::npos) << message;
  EXPECT_EQ(nested.inner.value(*nested.inner.find(VESK_EVENT_RESULT)), -1);
}

TEST_F(CallConcurrency, AsyncCallInsideACallbackRunsOnItsOwn) {
  NestedCall nested;
  nested.path = (temp_.path() / "missing").string();
  Common common(nested.path);
  VeskBranchInfoArgs args{};
  EXPECT_EQ(vesk_branch_info(common.get(), &args, &nested, &call_async_from_callback), 45);
  ASSERT_TRUE(nested.done.load());
  ASSERT_TRUE(nested.inner.wait_for_end());
  EXPECT_EQ(nested.inner.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_EQ(nested.inner.value(*nested.inner.find(VESK_EVENT_RESULT)), 45);
}

int32_t call_missing_repository(const std::filesystem::path& path) {
  Common common(path.string());
  VeskBranchInfoArgs args{};
  return vesk_branch_info(common.get(), &args, nullptr, nullptr);
}

TEST_F(CallConcurrency, ShutdownTwiceThenCallsStartAFreshRuntime) {
  EXPECT_EQ(vesk_shutdown(), 0);
  EXPECT_EQ(call_missing_repository(temp_.path() / "missing"), 45);
  EXPECT_EQ(vesk_shutdown(), 0);
  EXPECT_EQ(vesk_shutdown(), 0);
  EXPECT_EQ(call_missing_repository(temp_.path() / "missing"), 45);
  EXPECT_EQ(vesk_shutdown(), 0);
}

struct ShutdownFromCallback {
  std::atomic<int32_t> code{-100};
};

void shut_down_on_result(const VeskEvent* event, void* context) {
  if (event->type == VESK_EVENT_RESULT) static_cast<ShutdownFromCallback*>(context)->code.store(vesk_shutdown());
}

TEST_F(CallConcurrency, ShutdownInsideACallbackDoesNotWaitForItself) {
  ShutdownFromCallback state;
  Common common((temp_.path() / "missing").string());
  VeskBranchInfoArgs args{};
  vesk_branch_info_async(common.get(), &args, &state, &shut_down_on_result);
  for (int i = 0; i < 2000 && state.code.load() == -100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state.code.load(), 0);
  // The stop the callback started goes on in the background; a shutdown from the host waits for it.
  EXPECT_EQ(vesk_shutdown(), 0);
  EXPECT_EQ(call_missing_repository(temp_.path() / "missing"), 45);
}

}  // namespace
