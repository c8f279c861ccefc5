// The file limiter of a pass that writes a tree: however many files are ready, no more than 100
// are written at once, and the others go on as those finish; the most a clone's fill may raise that
// to leaves a share of the process's open-file limit.
#include "revision/clone/clone_pass.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::revision {
namespace {

struct Counts {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
};

// One file as a pass writes it: it holds a permit of the pass's limiter while it is written, and
// its writing lasts until `release` lets it finish.
asio::awaitable<void> write_file(ClonePassRef pass, base::Semaphore& release, Counts& counts) {
  base::SemaphorePermit permit = co_await pass->file_inflight.acquire();
  const int now = counts.in_flight.fetch_add(1) + 1;
  int most = counts.most.load();
  while (now > most && !counts.most.compare_exchange_weak(most, now)) {
  }
  auto finishing = release.acquire();
  (co_await std::move(finishing)).forget();
  counts.in_flight.fetch_sub(1);
  counts.done.fetch_add(1);
}

TEST(ClonePassLimiter, NoMoreThanAHundredFilesAreInFlight) {
  constexpr int kFiles = 250;
  const ClonePassRef pass = new_file_inflight_limiter();
  base::Semaphore release(0);
  Counts counts;
  std::vector<base::JoinHandle<void>> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(base::spawn(write_file(pass, release, counts)));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (counts.in_flight.load() < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for any file past the limit to start
  EXPECT_EQ(counts.in_flight.load(), 100);
  EXPECT_EQ(pass->file_inflight.available_permits(), 0u);
  EXPECT_EQ(pass->file_inflight.waiters(), size_t{kFiles - 100});

  release.add_permits(kFiles);
  for (auto& file : files) EXPECT_TRUE(base::block_on(file.join()));
  EXPECT_EQ(counts.done.load(), kFiles);
  EXPECT_EQ(counts.most.load(), 100) << "the files beyond the first hundred waited for a permit";
  EXPECT_EQ(pass->file_inflight.available_permits(), kFilesInFlight);
}

TEST(ClonePassLimiter, TheFillsCapLeavesAQuarterOfTheOpenFileLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t soft;
    size_t cap;
  };
  // Two descriptors per file; a quarter of the limit, at least 256, kept; never under 100 nor above 10,000.
  for (const Case& c : {Case{300, 100}, Case{1024, 384}, Case{4096, 1536}, Case{20000, 7500}, Case{100000, 10000}}) {
    if (saved.rlim_max != RLIM_INFINITY && c.soft > saved.rlim_max) continue;
    rlimit lowered = saved;
    lowered.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0) << c.soft;
    EXPECT_EQ(files_in_flight_cap(), c.cap) << "soft limit " << c.soft;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace vesk::revision
