#include "storage/fragment/shared_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace vesk::storage {
namespace {

// Buffers on huge pages start on a huge-page boundary when they can fill one, hold their bytes
// through moves and freezing, and are released with the alignment they were allocated with.
TEST(ByteBuffer, OnHugePagesStartsOnABoundaryAndKeepsItsBytes) {
  for (size_t capacity : {size_t{100}, kHugePageBytes - 1, kHugePageBytes, size_t{4} << 20, (size_t{4} << 20) + 4097}) {
    ByteBuffer buffer = ByteBuffer::on_huge_pages(capacity);
    ASSERT_EQ(buffer.capacity(), capacity);
    if (capacity >= kHugePageBytes) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % kHugePageBytes, 0u) << capacity;
    }
    buffer.set_size(capacity);
    std::memset(buffer.data(), 0x5a, capacity);
    ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.capacity(), 0u);
    ByteBuffer assigned(16);
    assigned = std::move(moved);
    SharedBytes frozen = SharedBytes::freeze(std::move(assigned));
    ASSERT_EQ(frozen.size(), capacity);
    EXPECT_EQ(frozen.data()[0], 0x5a);
    EXPECT_EQ(frozen.data()[capacity - 1], 0x5a);
  }
}

}  // namespace
}  // namespace vesk::storage
