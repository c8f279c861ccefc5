// The table of storage handles and the in-flight protocol between a handle's calls and its close.
#include "api/storage/storage_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::api {
namespace {

// Handles are registered in a process-wide table and reached by id, while a lookup's result keeps
// its handle counted in in_flight until released. Since the table is shared, each test removes
// what it registered.
TEST(StorageHandleTable, IdsStartAboveZeroAndAreNotReused) {
  const uint64_t first = register_storage_handle(std::make_shared<StorageHandle>());
  const uint64_t second = register_storage_handle(std::make_shared<StorageHandle>());
  EXPECT_GE(first, 1u);
  EXPECT_GT(second, first);
  EXPECT_TRUE(remove_storage_handle(first));
  EXPECT_FALSE(remove_storage_handle(first));
  EXPECT_FALSE(get_storage_handle(first));
  EXPECT_FALSE(get_storage_handle(0));
  EXPECT_GT(register_storage_handle(std::make_shared<StorageHandle>()), second);
  // Also clears the handle registered just above, whose id was not kept.
  remove_all_storage_handles();
  EXPECT_FALSE(storage_handles_open());
}

TEST(StorageHandleTable, ACallOnAClosingHandleBacksOut) {
  auto handle = std::make_shared<StorageHandle>();
  const uint64_t id = register_storage_handle(handle);
  // The handle stays in the table, so the refusal comes from the flag and not from a missing id.
  handle->closing.store(true);
  EXPECT_FALSE(lookup_storage_handle(id));
  EXPECT_EQ(handle->in_flight.load(), 0u);
  remove_storage_handle(id);
}

TEST(StorageHandleTable, CloseWaitsUntilNoCallIsInFlight) {
  auto handle = std::make_shared<StorageHandle>();
  const uint64_t id = register_storage_handle(handle);
  auto running = lookup_storage_handle(id);
  ASSERT_TRUE(running);
  EXPECT_EQ(handle->in_flight.load(), 1u);
  ASSERT_TRUE(remove_storage_handle(id));
  auto closing = base::spawn(close_storage_handle(handle, false));
  // Gives the spawned close time to run and reach its wait before the check that it has not
  // finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closing.is_finished());
  EXPECT_TRUE(handle->closing.load());
  // Releases the last call; joining before this would block forever.
  running.reset();
  EXPECT_TRUE(base::block_on(closing.join()));
  EXPECT_EQ(handle->in_flight.load(), 0u);
}

}  // namespace
}  // namespace vesk::api
