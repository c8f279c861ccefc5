// The execution context of a call: its call id, and how engine code finds it from any task of the
// call and nowhere else.
#include "api/context/execution_context.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "base/log/log.h"
#include "base/runtime/task_context.h"
#include "error_set/error_log.h"
#include "storage/concurrency/permits.h"
#include "support/open_descriptors.h"
#include "support/scoped_death_test_style.h"

namespace vesk::api {
namespace {

// The record's view only borrows the bytes of call_id, so the string must live until copy_of has
// made the owned arguments. The other fields keep their value-initialised state.
std::shared_ptr<ExecutionContext> context_with_call_id(const std::string& call_id) {
  VeskCommonArgs record{};
  record.call_id = VeskStringView{call_id.data(), call_id.size()};
  return ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
}

TEST(ExecutionContext, CallIds) {
  // The pattern pins the two fixed places of a version 4 UUID: the third group opens with 4 and
  // the fourth with 8, 9, a or b. Upper-case digits do not match.
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto first = context_with_call_id("");
  const auto second = context_with_call_id("");
  EXPECT_TRUE(std::regex_match(std::string(first->call_id()), uuid_v4)) << first->call_id();
  // Both contexts were made from the same argument, so the id has to be generated anew for each
  // one.
  EXPECT_NE(first->call_id(), second->call_id());
  // The id is needed in three places: the context, its owned arguments and its relay. A generated
  // id must therefore be written back into the arguments and passed on to the relay, or events
  // would carry another id than the call.
  EXPECT_EQ(first->args().call_id(), first->call_id());
  EXPECT_EQ(first->relay().context_id(), first->call_id());
  // 32 hex digits and 4 hyphens make 36. The length leaves out the terminator, which must still
  // stand at index 36 so that the text can also be read as a C string.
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

// The context is dropped as soon as it is made. Whatever the callers observe afterwards was stored
// for the whole process during creation and does not depend on a living context.
void create_context_with_limits(uint64_t files, uint64_t compress_tasks) {
  VeskCommonArgs record{};
  record.file_parallel_count_limit = files;
  record.compress_task_limit = compress_tasks;
  ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
}

// The content store's semaphores are made once per process, so each case runs in a child process.
// The limits stored last before the first use govern; later calls change nothing.
TEST(ExecutionContextDeathTest, LimitsReachTheContentStore) {
  // The order of calls is the test. 5 and 9 are replaced by 17 and 3 before a semaphore is asked
  // for, the first request then fixes 17 and 3, and 40 and 40 come too late. The child reports
  // through its exit code, because a failed expectation inside it would not reach the parent's
  // results.
  EXPECT_EXIT(
      {
        create_context_with_limits(5, 9);
        create_context_with_limits(17, 3);
        const bool first_use = storage::file_limit_semaphore().available_permits() == 17 &&
                               storage::compress_task_semaphore() != nullptr &&
                               storage::compress_task_semaphore()->available_permits() == 3;
        create_context_with_limits(40, 40);
        const bool kept = storage::file_limit_semaphore().available_permits() == 17 &&
                          storage::compress_task_semaphore()->available_permits() == 3;
        std::exit(first_use && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A zero limit counts as not given, and the two semaphores answer that differently: the file
// semaphore falls back to its default count, while the compress semaphore does not exist at all
// and its pointer is null. Callers must test that pointer before they use it.
TEST(ExecutionContextDeathTest, ZeroLimitsLeaveTheStoreDefaults) {
  EXPECT_EXIT(
      {
        create_context_with_limits(0, 0);
        const bool defaults =
            storage::file_limit_semaphore().available_permits() == storage::kDefaultFileParallelLimit &&
            storage::compress_task_semaphore() == nullptr;
        std::exit(defaults ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The size of this process's descriptor table, as the kernel reports it.
uint64_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "FDSize:" has seven characters, and stoull skips the white space after them, so a line with
    // 256 behind the label gives 256.
    if (line.starts_with("FDSize:")) return std::stoull(line.substr(7));
  }
  // Zero stands for a missing file or line. It is below any wanted size above zero, so the check
  // size >= wanted then fails instead of passing unnoticed.
  return 0;
}

// The first context grows the descriptor table before the library's threads start, so that no
// later open waits for the table to grow, and leaves no descriptor open for it. The child process
// starts afresh, so that the process set-up runs inside it.
TEST(ExecutionContextDeathTest, FirstContextGrowsTheDescriptorTable) {
  // In this style GoogleTest runs the test binary again for the child instead of only forking it.
  // It must be set before EXPECT_EXIT, which reads the style when it starts the child.
  const vesk_test::ScopedDeathTestStyle threadsafe("threadsafe");
  // The wanted size is the smaller of 1024 and the soft limit: a limit of 256 asks for 256, one of
  // 65536 for 1024. Descriptors are counted before the context is made and again while it still
  // lives, so equal counts show that the growth closed what it opened.
  EXPECT_EXIT(
      {
        const size_t before = vesk_test::open_descriptors();
        const auto context = ExecutionContext::detached();
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const uint64_t wanted = std::min<uint64_t>(1024, limit.rlim_cur);
        const uint64_t size = descriptor_table_size();
        const size_t after = vesk_test::open_descriptors();
        std::fprintf(stderr, "table %llu of %llu, descriptors %zu then %zu\n", static_cast<unsigned long long>(size),
                     static_cast<unsigned long long>(wanted), before, after);
        std::exit(size >= wanted && after == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExecutionContext, FoundFromTheCallAndItsSpawnedTasksOnly) {
  // Checked here and again at the end: the test's own thread has no context before the call and
  // must not keep one after it.
  EXPECT_EQ(try_current_execution_context(), nullptr);
  const auto context = context_with_call_id("task-visible");
  // The lambda is called at once, but an asio awaitable does not run its body until it is awaited,
  // so the body already runs inside the scope that carries the context.
  const auto seen = base::block_on(base::scope_task_context(
      base::TaskContext::of(context), []() -> asio::awaitable<std::pair<std::string, std::string>> {
        const auto here = try_current_execution_context();
        // The child is given no context and must inherit it from the task that spawns it. Its
        // lambda captures nothing, which matters: the lambda object is gone after this statement
        // while the coroutine may still be running.
        auto child = base::spawn([]() -> asio::awaitable<std::string> {
          co_return std::string(current_execution_context()->call_id());
        }());
        auto child_id = co_await child.join();
        // "none" and "failed" cannot equal the expected id, so a lost context shows up in the
        // comparison and also tells whether the call or its child lost it.
        co_return std::make_pair(std::string(here ? here->call_id() : "none"), child_id.value_or("failed"));
      }()));
  EXPECT_EQ(seen.first, "task-visible");
  EXPECT_EQ(seen.second, "task-visible");
  EXPECT_EQ(try_current_execution_context(), nullptr);
}

// A task context is present here but holds an int. The lookup has to compare the stored type and
// answer null, not treat the pointer as an ExecutionContext.
TEST(ExecutionContext, ContextOfAnotherTypeIsNotTaken) {
  auto other = std::make_shared<int>(5);
  base::TaskContextScope scope(base::TaskContext::of(other));
  EXPECT_EQ(try_current_execution_context(), nullptr);
}

TEST(ExecutionContextDeathTest, MissingContextStopsTheProcess) {
  // Unlike try_current_execution_context, which returns null, this accessor ends the process, so
  // code that may run outside a call has to use the other one.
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

// The sink is handed over as the address of a plain function, which cannot carry state of its own,
// so the count lives outside it.
size_t g_error_records = 0;
void count_error_records(uint32_t level, std::string_view target, std::string_view) {
  // Level 5 is Error. The target is compared too, so that error records from other sources do not
  // disturb the exact counts below.
  if (level == 5 && target == error_set::kErrorLogTarget) ++g_error_records;
}

// The engine's error log follows the quiet switch of the call it runs in; outside a call it writes.
TEST(ExecutionContext, QuietSwitchMutesTheEngineErrorLog) {
  const auto context = context_with_call_id("quiet-call");
  base::set_log_sink(&count_error_records);
  // The lowest level used here lets the records through, so a missing one can only be the work of
  // the quiet switch.
  base::set_log_level(base::LogLevel::Debug);
  const auto log_one = [] {
    error_set::log_error(error_set::new_traced<error_set::RealizeError>(error_set::NothingStaged{}));
  };
  g_error_records = 0;
  {
    base::TaskContextScope scope(base::TaskContext::of(context));
    log_one();
    EXPECT_EQ(g_error_records, 1u);
    context->set_quiet();
    log_one();
    EXPECT_EQ(g_error_records, 1u);
  }
  // The context is still alive and still quiet, but its scope ended with the block above, so the
  // log no longer finds it and the count goes from 1 to 2.
  log_one();
  EXPECT_EQ(g_error_records, 2u);
  // Takes the counting function out again, so that it does not receive the records of later tests.
  base::set_log_sink(nullptr);
}

}  // namespace
}  // namespace vesk::api
