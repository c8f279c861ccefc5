/*
 * Checks how the storage code limits, delays and collects its work: counted permits, retry pauses,
 * the mapping of transport errors, and the tracker that waits for writes. Coroutines are driven to
 * their end by run_task. Where order matters, a scenario yields to its executor until a counter
 * shows that the other tasks have got far enough, instead of sleeping. The file and compress
 * limits are fixed at first use, so their tests need to be the first users in the process.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/runtime/spawn.h"
#include "storage/concurrency/permits.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/fragment/storage_error.h"
#include "storage/support/memory_store.h"
#include "storage/write/write_tracker.h"

namespace vesk::storage {
namespace {

using testing::run_task;

TEST(MemoryPermits, CountKibibytesWithinBounds) {
  struct Case {
    uint64_t size;
    uint32_t permits;
  };
  // Sizes are rounded up to whole KiB and held between 4 and 262144 permits: 4097 bytes need 5,
  // and 268435455 already rounds up to the maximum. UINT64_MAX guards the rounding: adding 1023 to
  // it would wrap round and end at the minimum of 4.
  const Case cases[] = {{0, 4},         {1, 4},           {4096, 4},         {4097, 5},
                        {262144, 256},  {1 << 20, 1024},  {268435455, 262144}, {268435456, 262144},
                        {UINT64_MAX, 262144}};
  for (const Case& c : cases) EXPECT_EQ(memory_permit_count(c.size), c.permits) << c.size;
}

TEST(MemoryPermits, AreHandedBackWhenDropped) {
  uint64_t before = memory_permit_semaphore()->available_permits();
  {
    // One MiB takes 1024 permits, and they are held until the block ends. The counts are compared
    // with the value read beforehand, because the semaphore is shared.
    auto permit = run_task(acquire_memory_permit(1 << 20));
    ASSERT_TRUE(permit);
    EXPECT_EQ(permit->count(), 1024u);
    EXPECT_EQ(memory_permit_semaphore()->available_permits(), before - 1024);
  }
  EXPECT_EQ(memory_permit_semaphore()->available_permits(), before);
}

// Eight of ten permits are held, so two are free. The first waiter wants 5 and must queue; the
// second wants 1, which would fit, yet it may not overtake. Otherwise a stream of small requests
// could starve a large one.
TEST(MemoryPermits, ServeWaitersInArrivalOrder) {
  auto semaphore = std::make_shared<base::Semaphore>(10);
  std::vector<int> order;
  std::mutex mutex;
  auto scenario = [&]() -> Task<void> {
    auto held = co_await semaphore->acquire(8);
    auto executor = co_await asio::this_coro::executor;
    auto waiter = [&](int name, uint64_t count) -> Task<void> {
      // The permit is declared before the lock, so it is handed back last. Once all 10 permits are
      // free, both names are in the list.
      auto permit = co_await semaphore->acquire(count);
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
    base::spawn_detached(waiter(1, 5));
    while (semaphore->waiters() < 1) co_await asio::post(executor, asio::use_awaitable);
    // The second waiter starts only after the first is queued, which makes the arrival order
    // certain.
    base::spawn_detached(waiter(2, 1));
    while (semaphore->waiters() < 2) co_await asio::post(executor, asio::use_awaitable);
    EXPECT_EQ(semaphore->available_permits(), 2u) << "the small request waits behind the large one";
    // Assigning an empty permit drops the eight held ones, leaving enough for both waiters.
    held = base::SemaphorePermit();
    while (semaphore->available_permits() < 10) co_await asio::post(executor, asio::use_awaitable);
  };
  run_task(scenario());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(FilePermits, UseTheLimitSetBeforeFirstUse) {
  // Zero selects the default limit, as the count of kDefaultFileParallelLimit - 1 shows while one
  // permit is held.
  set_file_parallel_limit(0);
  auto permit = run_task(acquire_file_permit());
  EXPECT_EQ(permit.count(), 1u);
  uint64_t available = file_limit_semaphore().available_permits();
  EXPECT_EQ(available, kDefaultFileParallelLimit - 1);
  set_file_parallel_limit(3);
  EXPECT_EQ(file_limit_semaphore().available_permits(), available) << "later limits change nothing";
}

TEST(CompressPermits, AreAbsentWithoutALimit) {
  // Here zero means no limit at all, so acquiring gives no permit. That first acquire settles it,
  // and the later limit of 4 has no effect.
  set_compress_task_limit(0);
  EXPECT_FALSE(run_task(acquire_compress_permit()).has_value());
  set_compress_task_limit(4);
  EXPECT_FALSE(run_task(acquire_compress_permit()).has_value()) << "fixed at first use";
}

TEST(RetryBackoff, JitterIsATenthOfThePauseAndAtMost100) {
  struct Case {
    float r;
    uint64_t delay;
    uint64_t jitter;
  };
  // The jitter is r * 0.1 * delay, cut to whole milliseconds and then capped: 0.5 with 50 ms gives
  // 2.5 and so 2, while 0.99 with 10000 ms gives 990 and so 100.
  const Case cases[] = {{0.0f, 10, 0},      {0.999f, 10, 0},     {0.5f, 50, 2},       {0.99f, 1000, 99},
                        {0.1f, 10000, 100}, {0.99f, 10000, 100}, {0.05f, 10000, 50}};
  for (const Case& c : cases) EXPECT_EQ(backoff_jitter_ms(c.r, 0.1f, c.delay), c.jitter) << c.r << " " << c.delay;
}

TEST(RetryBackoff, DoublesUpToTheCeilingAndStopsAfterTheLastPause) {
  // Starts at 1 ms with a ceiling of 4 ms and four pauses allowed. The delay is read after each
  // wait, so it shows 2, then 4, and stays there. The fifth and sixth calls return false and
  // change neither the delay nor the attempts.
  RetryBackoff backoff{1, 4, 0, 4, 0.1f};
  std::vector<uint64_t> delays;
  auto waits = [&]() -> Task<std::vector<bool>> {
    std::vector<bool> results;
    for (int i = 0; i < 6; ++i) {
      results.push_back(co_await backoff_wait(backoff));
      delays.push_back(backoff.delay_ms);
    }
    co_return results;
  };
  EXPECT_EQ(run_task(waits()), (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(delays, (std::vector<uint64_t>{2, 4, 4, 4, 4, 4}));
  EXPECT_EQ(backoff.attempts, 4u);

  // With no attempts allowed, even the first call refuses, and the delay is not doubled.
  RetryBackoff never{50, 10000, 0, 0, 0.1f};
  EXPECT_FALSE(run_task(backoff_wait(never)));
  EXPECT_EQ(never.delay_ms, 50u);
}

TEST(RetryBackoff, FileParametersAllowTenPauses) {
  RetryBackoff file = file_retry_backoff();
  EXPECT_EQ(file.delay_ms, 10u);
  EXPECT_EQ(file.max_attempts, 10u);
  RetryBackoff standard = default_retry_backoff();
  EXPECT_EQ(standard.delay_ms, 50u);
  EXPECT_EQ(standard.max_delay_ms, 10000u);
  EXPECT_EQ(standard.max_attempts, 60u);
}

TEST(StorageErrors, MapRemoteFailuresOntoStorageKinds) {
  AddressWithId address;
  address.address.bytes[0] = 0xAB;
  struct Case {
    TransportError error;
    StorageErrorKind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {{TransportErrorKind::Disconnected, {}}, StorageErrorKind::Disconnected, "Disconnected from server"},
      {{TransportErrorKind::SlowDown, {}}, StorageErrorKind::SlowDown, "Store overloaded, slow down"},
      {{TransportErrorKind::NotFound, {}}, StorageErrorKind::AddressNotFound, "Address not found: " + to_hex(address)},
      {{TransportErrorKind::NoRemote, {}}, StorageErrorKind::AddressNotFound, "Address not found: " + to_hex(address)},
      {{TransportErrorKind::Maintenance, {}}, StorageErrorKind::NotConnected,
       "Not connected to remote: Server is in maintenance mode"},
      {{TransportErrorKind::NotAuthorized, {}}, StorageErrorKind::NotConnected,
       "Not connected to remote: Not authorized to access repository"},
      {{TransportErrorKind::NotSupported, "verify"}, StorageErrorKind::NotConnected,
       "Not connected to remote: Operation not supported: verify"},
      {{TransportErrorKind::Internal, "socket closed"}, StorageErrorKind::NotConnected,
       "Not connected to remote: reading response: socket closed"},
  };
  for (const Case& c : cases) {
    auto traced = error_set::make_traced(c.error);
    // The frame carries a context text. Among these cases it appears only in the message for
    // Internal; the other kinds have fixed texts or use the error's own detail.
    traced.trace.push(error_set::TraceFrame::at(std::source_location::current(),
                                                std::make_shared<const std::string>("reading response")));
    TracedStorageError mapped = into_storage_error(traced, address);
    EXPECT_EQ(mapped.inner.kind, c.kind);
    EXPECT_EQ(mapped.inner.display(), c.display);
    EXPECT_EQ(mapped.trace.locations.size(), 1u);
  }
}

TEST(WriteTracker, WaitsForEveryWriteAndKeepsTheFirstFailure) {
  auto tracker = new_write_tracker();
  auto gate = std::make_shared<Signal>();
  std::atomic<int> done = 0;
  auto scenario = [&]() -> Task<void> {
    auto slow_failure = [&]() -> Task<StorageResult<void>> {
      co_await gate->wait();
      ++done;
      co_return std::unexpected(new_storage_internal_error("second"));
    };
    auto fast_failure = [&]() -> Task<StorageResult<void>> {
      ++done;
      co_return std::unexpected(new_storage_internal_error("first"));
    };
    auto success = [&]() -> Task<StorageResult<void>> {
      ++done;
      co_return StorageResult<void>{};
    };
    // The failure that waits for the gate is spawned first but ends last. The expected "first"
    // therefore goes by the order in which writes fail, not by the order in which they were
    // spawned.
    tracker->spawn(slow_failure());
    tracker->spawn(success());
    tracker->spawn(fast_failure());
    auto executor = co_await asio::this_coro::executor;
    while (done < 2) co_await asio::post(executor, asio::use_awaitable);
    gate->fire();
  };
  run_task(scenario());
  // Waits for the slow write too, although another has already failed; the count of 3 below
  // confirms it.
  auto result = run_task(await_all(std::move(tracker)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().inner.display(), "first");
  EXPECT_EQ(done.load(), 3);
}

TEST(WriteTracker, RefusesToWaitWhileShared) {
  auto tracker = new_write_tracker();
  auto other = tracker;
  // The call uses up the handle it is given even when it refuses, so the other one is then the
  // last and its wait succeeds.
  auto result = run_task(await_all(std::move(tracker)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().inner.display(), "WriteTracker::await_all called while another Arc handle is live");
  EXPECT_TRUE(run_task(await_all(std::move(other))));
}

}  // namespace
}  // namespace vesk::storage
