/*
 * Exercises the limits and failure handling that storage work relies on: semaphore permits, retry
 * pauses, the mapping of transport errors and the write tracker. The memory, file and compression
 * limits are shared state outside the tests, and the latter two are fixed at first use, so an
 * earlier use in the same process affects what these tests see. The queueing and tracker tests
 * need a certain order of events, which they get by polling counters and yielding to the executor
 * instead of sleeping.
 */
#include "storage/concurrency/permits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/runtime/spawn.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/fragment/storage_error.h"
#include "storage/support/error_values.h"
#include "storage/write/support/memory_store.h"
#include "storage/write/write_tracker.h"

namespace vesk::storage {
namespace {

using testing::run_task;

TEST(MemoryPermits, CountKibibytesWithinBounds) {
  struct Case {
    uint64_t size;
    uint32_t permits;
  };
  // Sizes are rounded up to whole KiB and then held between 4 and 262144: 4097 bytes need 5
  // permits, while 1 byte still takes 4. The upper bound is reached at 256 MiB, and the largest
  // 64-bit size must land on it too, so rounding up must not wrap around.
  const Case cases[] = {{0, 4},         {1, 4},           {4096, 4},         {4097, 5},
                        {262144, 256},  {1 << 20, 1024},  {268435455, 262144}, {268435456, 262144},
                        {UINT64_MAX, 262144}};
  for (const Case& c : cases) EXPECT_EQ(memory_permit_count(c.size), c.permits) << c.size;
}

TEST(MemoryPermits, AreHandedBackWhenDropped) {
  uint64_t before = memory_permit_semaphore()->available_permits();
  {
    auto permit = run_task(acquire_memory_permit(1 << 20));
    ASSERT_TRUE(permit);
    EXPECT_EQ(permit->count(), 1024u);
    // This exact count holds only if nothing else takes or returns memory permits during the test.
    EXPECT_EQ(memory_permit_semaphore()->available_permits(), before - 1024);
  }
  EXPECT_EQ(memory_permit_semaphore()->available_permits(), before);
}

struct Line {
  base::Semaphore semaphore{10};
  std::mutex mutex;
  std::vector<int> order;
};

Task<void> wait_in_line(std::shared_ptr<Line> line, int name, uint64_t count) {
  auto permit = co_await line->semaphore.acquire(count);
  // Locked only after the permit is granted, so the mutex is never held across a suspension.
  // Locals are destroyed in reverse order, so the name is recorded and the mutex released before
  // the permit goes back.
  std::lock_guard lock(line->mutex);
  line->order.push_back(name);
}

Task<void> queue_behind_a_holder(std::shared_ptr<Line> line) {
  // Takes 8 of the 10 units and leaves 2. The first waiter asks for 5 and cannot be served; the
  // second asks for 1, which would fit, but has to queue behind it.
  auto held = co_await line->semaphore.acquire(8);
  auto executor = co_await asio::this_coro::executor;
  base::spawn_detached(wait_in_line(line, 1, 5));
  while (line->semaphore.waiters() < 1) co_await asio::post(executor, asio::use_awaitable);
  // Spawned only after the first request is seen waiting, which fixes the arrival order.
  base::spawn_detached(wait_in_line(line, 2, 1));
  while (line->semaphore.waiters() < 2) co_await asio::post(executor, asio::use_awaitable);
  EXPECT_EQ(line->semaphore.available_permits(), 2u) << "the small request waits behind the large one";
  // Assigning an empty permit hands the 8 units back, and the 10 then free cover both requests (5
  // + 1).
  held = base::SemaphorePermit();
  while (line->semaphore.available_permits() < 10) co_await asio::post(executor, asio::use_awaitable);
}

TEST(MemoryPermits, ServeWaitersInArrivalOrder) {
  auto line = std::make_shared<Line>();
  run_task(queue_behind_a_holder(line));
  std::lock_guard lock(line->mutex);
  // Once both hold permits they may record their names in either order, so the list is sorted. The
  // arrival order itself is proved by the check of available permits in queue_behind_a_holder.
  std::sort(line->order.begin(), line->order.end());
  EXPECT_EQ(line->order, (std::vector<int>{1, 2})) << "both were served once the holder let go";
}

TEST(FilePermits, UseTheLimitSetBeforeFirstUse) {
  // A limit of 0 selects the default. The semaphore gets its size at first use, so an earlier use
  // in this process with another limit would break the count below.
  set_file_parallel_limit(0);
  auto permit = run_task(acquire_file_permit());
  EXPECT_EQ(permit.count(), 1u);
  uint64_t available = file_limit_semaphore().available_permits();
  EXPECT_EQ(available, kDefaultFileParallelLimit - 1);
  set_file_parallel_limit(3);
  EXPECT_EQ(file_limit_semaphore().available_permits(), available) << "later limits change nothing";
}

TEST(CompressPermits, AreAbsentWithoutALimit) {
  // Here 0 means no limit at all, so acquiring gives no permit; the file limit treats 0 as its
  // default instead.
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
  // The jitter is r times a tenth of the delay, cut to whole milliseconds and then capped at 100:
  // 0.5 of 50 ms gives 2.5, so 2, and 0.99 of 10000 ms gives 990, so 100. The last case shows that
  // the cap applies to the product and not to the range r is drawn over, as 0.05 must give 50 and
  // not 5.
  const Case cases[] = {{0.0f, 10, 0},      {0.999f, 10, 0},     {0.5f, 50, 2},       {0.99f, 1000, 99},
                        {0.1f, 10000, 100}, {0.99f, 10000, 100}, {0.05f, 10000, 50}};
  for (const Case& c : cases) EXPECT_EQ(backoff_jitter_ms(c.r, 0.1f, c.delay), c.jitter) << c.r << " " << c.delay;
}

TEST(RetryBackoff, DoublesUpToTheCeilingAndStopsAfterTheLastPause) {
  // Starts at 1 ms with a ceiling of 4 ms and four attempts. The delay goes 1, 2, 4 and stays
  // there; the fifth and sixth calls are refused and change neither the delay nor the attempt
  // count.
  RetryBackoff backoff{1, 4, 0, 4, 0.1f};
  std::vector<uint64_t> delays;
  // A coroutine lambda reaches its captures through the closure object, so the closure needs a
  // name and must outlive the run; a temporary would be gone while the body still used it.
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

  // With no attempts allowed, the first call is refused and the delay is not doubled.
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
    error_set::ErrorKind failure;
    std::string text;
    error_set::ErrorKind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {error_set::ErrorKind::Disconnected, {}, error_set::ErrorKind::Disconnected, "Disconnected from server"},
      {error_set::ErrorKind::SlowDown, {}, error_set::ErrorKind::SlowDown, "Store overloaded, slow down"},
      {error_set::ErrorKind::NotFound,
       {},
       error_set::ErrorKind::AddressNotFound,
       "Address not found: " + base::address_with_id_to_string(address)},
      {error_set::ErrorKind::NoRemote,
       {},
       error_set::ErrorKind::AddressNotFound,
       "Address not found: " + base::address_with_id_to_string(address)},
      {error_set::ErrorKind::Maintenance,
       {},
       error_set::ErrorKind::NotConnected,
       "Not connected to remote: Server is in maintenance mode"},
      {error_set::ErrorKind::NotAuthorized,
       {},
       error_set::ErrorKind::NotConnected,
       "Not connected to remote: Not authorized to access repository"},
      {error_set::ErrorKind::NotSupported, "verify", error_set::ErrorKind::NotConnected,
       "Not connected to remote: Operation not supported: verify"},
      {error_set::ErrorKind::Internal, "socket closed", error_set::ErrorKind::NotConnected,
       "Not connected to remote: reading response: socket closed"},
  };
  for (const Case& c : cases) {
    auto traced = testing::transport_failure(c.failure, c.text);
    // Adds a context message to the trace. The expected texts show it only for the Internal
    // failure, where it precedes the source text; the other kinds are described by their own
    // message.
    traced.trace.push(error_set::TraceFrame::at(std::source_location::current(),
                                                error_set::SharedText::copy("reading response")));
    TracedStorageError mapped = into_storage_error(traced, address);
    EXPECT_EQ(mapped.inner.kind(), c.kind);
    EXPECT_EQ(testing::inner_text(mapped), c.display);
    EXPECT_EQ(mapped.trace.locations.size(), 1u);
  }
}

struct TrackedWrites {
  Signal gate;
  std::atomic<int> done = 0;
};

Task<StorageResult<void>> tracked_write(std::shared_ptr<TrackedWrites> writes, bool wait, const char* failure) {
  if (wait) co_await writes->gate.wait();
  // Counted before the result is returned, so failed writes are included in the total.
  ++writes->done;
  if (failure) co_return std::unexpected(new_storage_internal_error(failure));
  co_return StorageResult<void>{};
}

// The tracker is taken by value, and this copy is gone when the coroutine ends. The caller needs
// that, because await_all refuses to run while a second handle exists.
Task<void> spawn_and_release(TrackerHandle tracker, std::shared_ptr<TrackedWrites> writes) {
  // Spawned first but held at the gate until the two others have counted themselves. The failure
  // to be kept is therefore the earliest to happen, not that of the earliest write spawned.
  tracker->spawn(tracked_write(writes, true, "second"));
  tracker->spawn(tracked_write(writes, false, nullptr));
  tracker->spawn(tracked_write(writes, false, "first"));
  auto executor = co_await asio::this_coro::executor;
  while (writes->done < 2) co_await asio::post(executor, asio::use_awaitable);
  writes->gate.fire();
}

TEST(WriteTracker, WaitsForEveryWriteAndKeepsTheFirstFailure) {
  auto tracker = new_write_tracker();
  auto writes = std::make_shared<TrackedWrites>();
  run_task(spawn_and_release(tracker, writes));
  auto result = run_task(await_all(std::move(tracker)));
  ASSERT_FALSE(result);
  EXPECT_EQ(testing::inner_text(result.error()), "first");
  // All three ran to their end, so a failure does not make await_all return early.
  EXPECT_EQ(writes->done.load(), 3);
}

TEST(WriteTracker, RefusesToWaitWhileShared) {
  auto tracker = new_write_tracker();
  auto other = tracker;
  auto result = run_task(await_all(std::move(tracker)));
  ASSERT_FALSE(result);
  EXPECT_EQ(testing::inner_text(result.error()), "WriteTracker::await_all called while another Arc handle is live");
  // The refused call consumed the handle moved into it, which leaves this one as the only handle,
  // and waiting succeeds.
  EXPECT_TRUE(run_task(await_all(std::move(other))));
}

}  // namespace
}  // namespace vesk::storage
