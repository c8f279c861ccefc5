// Write tokens: which paths share a repository's mutex, and that a token excludes every other holder
// until it and all its copies are gone.
#include "revision/repository/write_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/runtime/spawn.h"
#include "revision/repository/repository_fixture.h"

namespace vesk::revision {
namespace {

using testing::run;

// Two spellings share a mutex when they reduce to the same components. Repeated slashes, a
// trailing slash and "." drop out, but ".." is kept as written, so "repo/b/../a" and "repo/a" get
// different mutexes. Case counts, and a relative path never matches an absolute one.
TEST(WriteTokenTable, PathsNamingTheSameComponentsShareOneMutex) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"/tmp/wt/repo/a", "/tmp/wt/repo/a/", true},
      {"/tmp/wt/repo/a", "/tmp/wt/repo//a", true},
      {"/tmp/wt/repo/a", "/tmp/wt/./repo/a/.", true},
      {"wt/repo/a", "wt//repo/a//", true},
      {"/tmp/wt/repo/a", "/tmp/wt/repo/b/../a", false},
      {"/tmp/wt/repo/a", "/tmp/wt/repo/A", false},
      {"/tmp/wt/repo/a", "tmp/wt/repo/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_token_for_path(c.a) == write_token_for_path(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(WriteTokenTable, RacingRequestsForANewPathMakeOneEntry) {
  const std::filesystem::path path = "/tmp/wt/raced/repository";
  // Sized before the threads start, so each thread writes its own slot and nothing reallocates
  // under them.
  std::vector<std::shared_ptr<base::AsyncMutex>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, &path, i] { seen[i] = write_token_for_path(path); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mutex : seen) EXPECT_EQ(mutex, seen[0]);
}

TEST(WriteToken, ASecondAcquireWaitsUntilTheTokenAndAllItsCopiesAreDropped) {
  const std::filesystem::path path = "/tmp/wt/exclusive/repo";
  auto first = std::make_optional(run(acquire_write_token(path)));
  auto copy = std::make_optional(*first);

  // Spelled with a trailing slash on purpose: it must queue on the same mutex.
  auto waiting = base::spawn(acquire_write_token(std::filesystem::path("/tmp/wt/exclusive/repo/")));
  const auto mutex = write_token_for_path(path);
  // Waits at least five seconds at most for the spawned acquire to queue; dropping the tokens
  // earlier would prove nothing.
  for (int i = 0; i < 5000 && mutex->waiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(mutex->waiters(), 1u);
  first.reset();
  EXPECT_FALSE(waiting.is_finished());
  EXPECT_EQ(mutex->waiters(), 1u);
  copy.reset();
  auto second = run(waiting.join());
  EXPECT_TRUE(second.has_value());
  // `second` is still alive here, so the mutex must be held.
  EXPECT_FALSE(write_token_for_path(path)->try_lock());
}

}  // namespace
}  // namespace vesk::revision
