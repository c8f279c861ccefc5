// The repository shapes of the operation bodies: the body sees the opened repository and the call
// lets it go afterwards; a repository that cannot be opened is the call's result; writing calls on
// one repository wait for each other's result, reading calls do not wait for a writer.
#include "api/frame/repository_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "api/context/execution_context.h"
#include "api/frame/call_frame.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "revision/util/temp_dir.h"

namespace vesk::api {
namespace {

constexpr OperationInfo kInfo{"vesk_test_operation", "VeskTestArgs", "", OperationShape::Repository};

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working tree whose repository directory holds an id and an instance id.
void make_repository(const std::filesystem::path& root) {
  write_file(root / ".vesk" / "id", std::string(16, '\x42'));
  write_file(root / ".vesk" / "instance", std::string(16, '\x17'));
}

OwnedCommonArgs common_for(const std::string& root) {
  VeskCommonArgs record{};
  record.repository_path = VeskStringView{root.data(), root.size()};
  return OwnedCommonArgs::copy_of(record);
}

asio::awaitable<int32_t> run_body(const std::string& root, BodyRunner body, bool write_token) {
  const ArgumentsText text = [] { return std::string("{}"); };
  auto running = run_operation(kInfo, common_for(root), std::nullopt, body, text, write_token);
  co_return co_await std::move(running);
}

asio::awaitable<void> pause_until(const std::atomic<bool>& flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!flag.load()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

template <class F>
bool becomes_true(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(CallWithRepository, TheOperationSeesTheRepositoryAndTheCallLetsItGo) {
  prepare_process_for_calls();  // as the exports do on the calling thread
  revision::testing::TempDir tree;
  make_repository(tree.path());
  std::weak_ptr<revision::RepositoryContext> seen;
  const BodyRunner body = [&seen](OperationCall& call) -> asio::awaitable<CallOutcome> {
    auto calling = call_with_repository(call, revision::RepositoryAccess::Read,
                                        [&seen](revision::RepositoryRef repository) -> asio::awaitable<CallOutcome> {
                                          seen = repository;
                                          co_return CallOutcome::success();
                                        });
    co_return co_await std::move(calling);
  };
  EXPECT_EQ(base::block_on(run_body(tree.path().string(), body, false)), 0);
  EXPECT_TRUE(seen.owner_before(std::weak_ptr<revision::RepositoryContext>{}) ||
              std::weak_ptr<revision::RepositoryContext>{}.owner_before(seen))
      << "the operation never saw a repository";
  EXPECT_TRUE(seen.expired());
}

TEST(CallWithRepository, ARepositoryThatCannotBeOpenedIsTheResultAndTheOperationDoesNotRun) {
  prepare_process_for_calls();  // as the exports do on the calling thread
  revision::testing::TempDir tree;
  std::filesystem::create_directories(tree.path() / ".vesk");  // no id file
  bool ran = false;
  const BodyRunner body = [&ran](OperationCall& call) -> asio::awaitable<CallOutcome> {
    auto calling = call_with_repository(call, revision::RepositoryAccess::Read,
                                        [&ran](revision::RepositoryRef) -> asio::awaitable<CallOutcome> {
                                          ran = true;
                                          co_return CallOutcome::success();
                                        });
    co_return co_await std::move(calling);
  };
  EXPECT_NE(base::block_on(run_body(tree.path().string(), body, false)), 0);
  EXPECT_FALSE(ran);
}

// The first call holds its body open until the test lets it go; the second must not begin its body
// before then when both take the write token, and begins it at once when it only reads.
TEST(CallWithRepository, WritingCallsOnOneRepositoryRunOneAfterTheOther) {
  prepare_process_for_calls();  // as the exports do on the calling thread
  for (const bool second_writes : {true, false}) {
    SCOPED_TRACE(second_writes ? "second writes" : "second reads");
    revision::testing::TempDir tree;
    make_repository(tree.path());
    const std::string root = tree.path().string();
    std::atomic<bool> first_started{false}, release_first{false}, second_started{false};
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(what));
    };
    const BodyRunner first = [&](OperationCall&) -> asio::awaitable<CallOutcome> {
      note("first begins");
      first_started = true;
      co_await pause_until(release_first);
      note("first ends");
      co_return CallOutcome::success();
    };
    const BodyRunner second = [&](OperationCall&) -> asio::awaitable<CallOutcome> {
      note("second begins");
      second_started = true;
      co_return CallOutcome::success();
    };
    auto a = base::spawn(run_body(root, first, true));
    ASSERT_TRUE(becomes_true([&] { return first_started.load(); }));
    auto b = base::spawn(run_body(root, second, second_writes));
    if (second_writes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(second_started.load());
    } else {
      EXPECT_TRUE(becomes_true([&] { return second_started.load(); }));
    }
    release_first = true;
    EXPECT_EQ(base::block_on(a.join()).value(), 0);
    EXPECT_EQ(base::block_on(b.join()).value(), 0);
    const std::vector<std::string> serial{"first begins", "first ends", "second begins"};
    const std::vector<std::string> beside{"first begins", "second begins", "first ends"};
    EXPECT_EQ(order, second_writes ? serial : beside);
  }
}

}  // namespace
}  // namespace vesk::api
