// The file limiter of a pass that writes a tree: however many files are ready, no more than 100
// are written at once, and the others go on as those finish; the most the passes of a process may
// write at once, together, leaves the stores' bounded files and a share of the process's open-file
// limit.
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

// Sets the soft limit on open files for as long as it lives.
class SoftOpenFileLimit {
 public:
  explicit SoftOpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0) << soft;
  }
  ~SoftOpenFileLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  SoftOpenFileLimit(const SoftOpenFileLimit&) = delete;
  SoftOpenFileLimit& operator=(const SoftOpenFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// While the walk goes on, the files a pass writes at once follow the writer's backlog (the files
// queued and 101 more) and never shrink when it does; once the walk has selected every file they go
// to the most at once. Each step as far as the process's share allows.
TEST(ClonePassLimiter, TheLimitGrowsWithTheBacklogAndToTheMostOnceTheWalkEnds) {
  (void)base::runtime_handle();
  const size_t cap = files_in_flight_cap();
  if (cap < 2101) GTEST_SKIP() << "the open-file limit leaves the passes " << cap << " files at once";
  const ClonePassRef pass = new_file_inflight_limiter();
  ASSERT_EQ(pass->file_limit(), kFilesInFlight);
  const struct {
    uint64_t queued;
    bool finished;
    size_t limit;
  } steps[] = {
      {0, false, 101}, {500, false, 601}, {20, false, 601}, {2000, false, 2101}, {2000, true, kMostFilesInFlight},
  };
  for (const auto& step : steps) {
    pass->files_queued.store(step.queued);
    pass->finished.store(step.finished);
    const size_t expected = std::min(step.limit, cap);
    EXPECT_EQ(pass->grow_with_backlog(), expected) << step.queued << (step.finished ? " finished" : "");
    EXPECT_EQ(pass->file_limit(), expected);
    EXPECT_EQ(pass->file_inflight.available_permits(), expected) << "every new file comes with its permit";
  }
}

TEST(ClonePassLimiter, TheCapLeavesTheStoresBoundedFilesAndAQuarterOfTheOpenFileLimit) {
  struct Case {
    rlim_t soft;
    size_t cap;
  };
  // Two descriptors per file; kept: the stores' bounds (a sixteenth of the limit for pack files, 16
  // to 4,096, and 16 batches of a 128th of it, 2 to 32 each, for a flush) and a quarter of the limit;
  // 0 when nothing is left, never above 10,000.
  for (const Case& c : {Case{64, 0}, Case{256, 72}, Case{640, 180}, Case{1024, 288}, Case{4096, 1152},
                        Case{20000, 6619}, Case{100000, 10000}}) {
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (now.rlim_max != RLIM_INFINITY && c.soft > now.rlim_max) continue;
    SoftOpenFileLimit limit(c.soft);
    EXPECT_EQ(files_in_flight_cap(), c.cap) << "soft limit " << c.soft;
  }
}

// The cap holds for the process: passes alive together take their files from it, each at least
// one, and a pass that ends gives its files back for another to grow into.
TEST(ClonePassLimiter, PassesTakeTheirFilesFromTheProcesssCap) {
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max < 512) GTEST_SKIP() << "the hard limit is below 512";
  SoftOpenFileLimit limit(512);  // a cap of 144
  ASSERT_EQ(files_in_flight_cap(), 144u);
  const ClonePassRef first = new_file_inflight_limiter();
  ClonePassRef second = new_file_inflight_limiter();
  const ClonePassRef third = new_file_inflight_limiter();
  EXPECT_EQ(first->file_limit(), kFilesInFlight);
  EXPECT_EQ(second->file_limit(), 44u);
  EXPECT_EQ(third->file_limit(), 1u) << "a pass always writes one file at a time";
  EXPECT_EQ(third->file_inflight.available_permits(), 1u);

  EXPECT_EQ(first->raise_file_limit(500), kFilesInFlight) << "no room left";
  second.reset();
  EXPECT_EQ(first->raise_file_limit(500), 143u);
  EXPECT_EQ(first->file_inflight.available_permits(), 143u);
  EXPECT_EQ(first->raise_file_limit(50), 143u) << "a limit never falls";
}

}  // namespace
}  // namespace vesk::revision
