// The execution context of a call: its call id, and how engine code finds it from any task of the
// call and nowhere else.
#include "api/context/execution_context.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/runtime/task_context.h"

namespace vesk::api {
namespace {

std::shared_ptr<ExecutionContext> context_with_call_id(const std::string& call_id) {
  VeskCommonArgs record{};
  record.call_id = VeskStringView{call_id.data(), call_id.size()};
  return ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
}

TEST(ExecutionContext, CallIds) {
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto first = context_with_call_id("");
  const auto second = context_with_call_id("");
  EXPECT_TRUE(std::regex_match(std::string(first->call_id()), uuid_v4)) << first->call_id();
  EXPECT_NE(first->call_id(), second->call_id());
  EXPECT_EQ(first->args().call_id(), first->call_id());
  EXPECT_EQ(first->relay().context_id(), first->call_id());
  EXPECT_EQ(first->args().record().call_id.len, 36u);
  EXPECT_EQ(first->args().record().call_id.ptr[36], '\0');

  const auto given = context_with_call_id("host-call-1");
  EXPECT_EQ(given->call_id(), "host-call-1");
  EXPECT_EQ(given->relay().context_id(), "host-call-1");
}

TEST(ExecutionContext, DetachedContextHasNoCallId) {
  const auto detached = ExecutionContext::detached();
  EXPECT_EQ(detached->call_id(), "");
  EXPECT_FALSE(detached->relay().sender().has_value());
}

TEST(ExecutionContext, LimitsAreStoredAsTheContextIsBuilt) {
  VeskCommonArgs record{};
  record.file_parallel_count_limit = 17;
  record.compress_task_limit = 3;
  ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
  EXPECT_EQ(file_parallel_count_limit(), 17u);
  EXPECT_EQ(compress_task_limit(), 3u);
}

TEST(ExecutionContext, FoundFromTheCallAndItsSpawnedTasksOnly) {
  EXPECT_EQ(try_current_execution_context(), nullptr);
  const auto context = context_with_call_id("task-visible");
  const auto seen = base::block_on(base::scope_task_context(
      base::TaskContext::of(context), []() -> asio::awaitable<std::pair<std::string, std::string>> {
        const auto here = try_current_execution_context();
        auto child = base::spawn([]() -> asio::awaitable<std::string> {
          co_return std::string(current_execution_context()->call_id());
        }());
        auto child_id = co_await child.join();
        co_return std::make_pair(std::string(here ? here->call_id() : "none"), child_id.value_or("failed"));
      }()));
  EXPECT_EQ(seen.first, "task-visible");
  EXPECT_EQ(seen.second, "task-visible");
  EXPECT_EQ(try_current_execution_context(), nullptr);
}

TEST(ExecutionContext, ContextOfAnotherTypeIsNotTaken) {
  auto other = std::make_shared<int>(5);
  base::TaskContextScope scope(base::TaskContext::of(other));
  EXPECT_EQ(try_current_execution_context(), nullptr);
}

TEST(ExecutionContextDeathTest, MissingContextStopsTheProcess) {
  EXPECT_DEATH(current_execution_context(), "ExecutionContext not set on VESK_CONTEXT");
}

TEST(ExecutionContext, IdentityAndQuietSwitch) {
  const auto context = context_with_call_id("x");
  EXPECT_EQ(context->identity(), "");
  context->set_identity("someone");
  EXPECT_EQ(context->identity(), "someone");
  EXPECT_FALSE(context->quiet());
  context->set_quiet();
  EXPECT_TRUE(context->quiet());
}

}  // namespace
}  // namespace vesk::api
