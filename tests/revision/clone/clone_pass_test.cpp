// The file limiter of a pass that writes a tree: however many files are ready, no more than 100
// are written at once, and the others go on as those finish.
#include "revision/clone/clone_pass.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::revision
