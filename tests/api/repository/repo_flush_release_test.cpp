// Waiting for the library's background work and dropping the cached stores of a repository: both
// need no repository at the path, and neither fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "api/repository/repo_host.h"
#include "base/runtime/runtime.h"
#include "base/runtime/interval.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/path_mutex_table.h"
#include "revision/repository/store_caches.h"

namespace vesk::api::repository_testing {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> finish_later(std::atomic<bool>& finished) {
  co_await base::sleep_for(300ms);
  finished = true;
}

TEST_F(RepositoryOperationTest, FlushWaitsForTheBackgroundTasksStartedBeforeIt) {
  std::atomic<bool> finished{false};
  base::spawn_background(finish_later(finished));
  revision::testing::TempDir nowhere;
  const std::string root = (nowhere.path() / "no repository here").string();
  const VeskCommonArgs common = common_for(root);
  Host host;
  EXPECT_EQ(vesk_repository_flush(&common, nullptr, &host, &Host::callback), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_TRUE(host.logged("Executing command: vesk::repository::flush"));
}

std::string immutable_key(const std::filesystem::path& root) {
  return revision::path_component_key(root / ".vesk");
}

TEST_F(RepositoryOperationTest, ReleaseForgetsTheStoresOfThePathAsSpelledAndNeverFails) {
  RepositoryTree tree;
  auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(std::nullopt, tree.path(), revision::RepositoryAccess::Read));
  ASSERT_TRUE(opened);
  ASSERT_NE(revision::cached_immutable_store(immutable_key(tree.path())), nullptr);

  const auto release = [](const std::string& root) {
    const VeskCommonArgs common = common_for(root);
    Host host;
    EXPECT_EQ(vesk_repository_release(&common, nullptr, &host, &Host::callback), 0) << root;
    EXPECT_EQ(host.types(), (std::vector<uint32_t>{VESK_EVENT_RESULT, VESK_EVENT_END})) << root;
  };
  revision::testing::TempDir nowhere;
  release((nowhere.path() / "never opened").string());
  release(std::filesystem::relative(tree.path()).string());
  EXPECT_NE(revision::cached_immutable_store(immutable_key(tree.path())), nullptr)
      << "a path spelled otherwise must not match";
  EXPECT_NE(revision::cached_mutable_store(immutable_key(tree.path())), nullptr);

  release(tree.text());
  EXPECT_EQ(revision::cached_immutable_store(immutable_key(tree.path())), nullptr);
  EXPECT_EQ(revision::cached_mutable_store(immutable_key(tree.path())), nullptr);
  // The context that opened them keeps its stores.
  EXPECT_NE((*opened)->immutable_store(), nullptr);
}

}  // namespace
}  // namespace vesk::api::repository_testing
