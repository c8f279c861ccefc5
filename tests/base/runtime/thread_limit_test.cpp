// The process-wide thread limit and the per-pool variables, observed in fresh child processes
// (the limit can be stored once per process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/allocator/child_process.h"
#include "base/log/log.h"
#include "base/runtime/runtime.h"
#include "base/runtime/thread_budget.h"

namespace vesk::base {
namespace {

std::string budget_text(const ThreadBudget& budget) {
  return std::to_string(budget.worker) + "," + std::to_string(budget.blocking) + "," +
         std::to_string(budget.compute);
}

int warnings = 0;
void count_warnings(uint32_t level, std::string_view, std::string_view) {
  if (level == static_cast<uint32_t>(LogLevel::Warn)) ++warnings;
}

bool run_thread_role_if_asked() {
  const char* role = std::getenv("VESK_TEST_CHILD_ROLE");
  if (role == nullptr || std::string(role) != "threads") return false;
  set_log_sink(count_warnings);
  int first = set_thread_limit(1) ? 0 : 1;
  int second = set_thread_limit(50) ? 0 : 1;
  auto runtime = runtime_handle();
  bool defaults = compute_thread_budget() == thread_budget_for(available_cpus(), std::nullopt);
  std::printf("first=%d second=%d budget=%s defaults=%d workers=%llu blocking=%llu warnings=%d", first,
              second, budget_text(compute_thread_budget()).c_str(), defaults ? 1 : 0,
              static_cast<unsigned long long>(runtime->worker_threads()),
              static_cast<unsigned long long>(runtime->max_blocking_threads()), warnings);
  std::fflush(stdout);
  _exit(0);
}

const bool thread_role_ran = run_thread_role_if_asked();

TEST(ThreadLimit, StoredOnceAndOverriddenByTheEnvironment) {
  struct Case {
    std::vector<testing::EnvOverride> env;
    std::string expected;
  };
  const std::string floor = "first=0 second=1 budget=2,2,2 defaults=0 workers=2 blocking=2 warnings=0";
  const Case cases[] = {
      {{{"VESK_MAX_THREADS", std::nullopt}}, floor},
      {{{"VESK_MAX_THREADS", "0"}}, floor},
      {{{"VESK_MAX_THREADS", "many"}}, floor},
      {{{"VESK_MAX_THREADS", "1000000"}, {"VESK_WORKER_THREADS", "3"}, {"VESK_BLOCKING_THREADS", "5"}},
       "first=0 second=1 budget=" + budget_text(thread_budget_for(available_cpus(), std::nullopt)) +
           " defaults=1 workers=3 blocking=5 warnings=0"},
      {{{"VESK_MAX_THREADS", std::nullopt}, {"VESK_WORKER_THREADS", "3"}},
       "first=0 second=1 budget=2,2,2 defaults=0 workers=3 blocking=2 warnings=0"},
      {{{"VESK_MAX_THREADS", std::nullopt}, {"VESK_BLOCKING_THREADS", "99999999"}},
       "first=0 second=1 budget=2,2,2 defaults=0 workers=2 blocking=1024 warnings=1"},
  };
  auto dir = std::filesystem::temp_directory_path();
  for (const auto& c : cases) {
    auto env = c.env;
    for (const char* pool : {"VESK_WORKER_THREADS", "VESK_BLOCKING_THREADS", "VESK_COMPUTE_THREADS"}) {
      bool given = false;
      for (const auto& [name, value] : env) given = given || name == pool;
      if (!given) env.push_back({pool, std::nullopt});
    }
    auto result = testing::run_child_role("threads", env, dir.string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, c.expected);
  }
}

}  // namespace
}  // namespace vesk::base
