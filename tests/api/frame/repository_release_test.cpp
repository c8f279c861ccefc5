// The release of a call's repository handle: a handle still held strongly elsewhere is reported
// once as a warning; an unused or already freed one is not; the call's weak reference is dropped.
#include "api/frame/repository_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/log.h"

namespace vesk::api {
namespace {

std::vector<std::string> g_warnings;
void capture(uint32_t level, std::string_view target, std::string_view message) {
  if (level == 4) g_warnings.push_back(std::string(target) + " " + std::string(message));
}

struct Repository {
  int id = 0;
};

TEST(ReleaseRepositoryAfterCall, WarnsOnlyWhileSomethingStillHoldsTheHandle) {
  base::set_log_sink(&capture);
  base::set_log_level(base::LogLevel::Info);
  g_warnings.clear();

  std::weak_ptr<Repository> never_opened;
  release_repository_after_call(never_opened);

  auto held = std::make_shared<Repository>();
  std::weak_ptr<Repository> still_held = held;
  release_repository_after_call(still_held);
  EXPECT_TRUE(still_held.expired());
  EXPECT_EQ(held.use_count(), 1) << "the handle itself is not touched";

  std::weak_ptr<Repository> freed = std::make_shared<Repository>();
  release_repository_after_call(freed);

  base::set_log_sink(nullptr);
  EXPECT_EQ(g_warnings,
            (std::vector<std::string>{"vesk::call Repository has strong reference remaining after completion"}));
}

}  // namespace
}  // namespace vesk::api
