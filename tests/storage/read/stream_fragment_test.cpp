/*
 * Stores random content in an in-memory store, streams it back through a bounded channel and
 * compares the bytes, the reported size and the number of buffers. One coroutine runs both ends:
 * it awaits stream_fragment first and drains the receiver afterwards. The same coroutine can drop
 * the receiver up front, which the failure test uses to make the send fail.
 */
#include "storage/read/stream_fragment.h"

#include <gtest/gtest.h>

#include "storage/support/error_values.h"
#include "storage/write/support/content_reader.h"
#include "storage/write/write_content.h"

namespace vesk::storage {
namespace {

using testing::MemoryStore;
using testing::run_task;

const PartitionId kStreamPartition = testing::partition_of(0x77);

struct Streamed {
  StorageResult<uint64_t> result;
  std::vector<uint8_t> bytes;
  size_t buffers = 0;
};

Task<Streamed> stream_all(std::shared_ptr<MemoryStore> store, AddressWithId address, bool drop_receiver) {
  auto channel = base::bounded_channel<SharedBytes>(2);
  base::Sender<SharedBytes> sender = std::move(channel.first);
  base::Receiver<SharedBytes> receiver = std::move(channel.second);
  if (drop_receiver) {
    // Moving the receiver into this inner scope destroys it at the closing brace, before
    // stream_fragment starts, so the channel has no listener when the first buffer is sent. The
    // early return further down keeps the moved-from receiver from being used.
    base::Receiver<SharedBytes> gone = std::move(receiver);
  }
  auto result = co_await stream_fragment(StoreOptions{}, store, std::move(sender), kStreamPartition, address, nullptr);
  Streamed out{std::move(result), {}, 0};
  if (drop_receiver) co_return out;
  while (auto buffer = co_await receiver.receive()) {
    out.bytes.insert(out.bytes.end(), buffer->data(), buffer->data() + buffer->size());
    ++out.buffers;
  }
  co_return out;
}

TEST(StreamFragment, SendsTheContentInOrder) {
  for (size_t size : {size_t{1000}, size_t{0x40001}, size_t{2 << 20}}) {
    auto store = std::make_shared<MemoryStore>();
    auto bytes = testing::random_content(size, static_cast<uint32_t>(size));
    auto stored = run_task(write_content({}, store, SharedBytes::copy_of(bytes), kStreamPartition, {}, nullptr, nullptr));
    ASSERT_TRUE(stored);
    Streamed streamed = run_task(stream_all(store, stored->address, false));
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(*streamed.result, size);
    EXPECT_EQ(streamed.bytes, bytes) << size;
    // Comparing two booleans checks both directions: content up to the threshold must arrive as
    // one buffer, and larger content must not.
    EXPECT_EQ(streamed.buffers == 1, size <= FRAGMENT_SIZE_THRESHOLD) << size;
  }
}

TEST(StreamFragment, FailsWhenNobodyListens) {
  auto store = std::make_shared<MemoryStore>();
  auto bytes = testing::random_content(100, 1);
  auto stored = run_task(write_content({}, store, SharedBytes::copy_of(bytes), kStreamPartition, {}, nullptr, nullptr));
  ASSERT_TRUE(stored);
  Streamed streamed = run_task(stream_all(store, stored->address, true));
  ASSERT_FALSE(streamed.result);
  EXPECT_EQ(testing::inner_text(streamed.result.error()), "stream send failed");
}

}  // namespace
}  // namespace vesk::storage
