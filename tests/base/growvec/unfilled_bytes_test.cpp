// Byte vectors left unwritten for a reader that fills them, beside the tracked allocator's ordinary,
// zeroing construction.
#include "base/growvec/unfilled_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace vesk::base {
namespace {

// Construction in place over a byte that already holds a value: only the ordinary forms write it.
TEST(UnfilledBytes, OnlyTheUnwrittenFormLeavesABytesValue) {
  using Traits = std::allocator_traits<TrackedAllocator<uint8_t>>;
  TrackedAllocator<uint8_t> allocator;
  uint8_t value_initialised = 0xAA;
  uint8_t given = 0xAA;
  uint8_t unwritten = 0xAA;
  Traits::construct(allocator, &value_initialised);
  Traits::construct(allocator, &given, uint8_t{7});
  Traits::construct(allocator, &unwritten, LeaveUnwritten{});
  EXPECT_EQ(value_initialised, 0);
  EXPECT_EQ(given, 7);
  EXPECT_EQ(unwritten, 0xAA);
}

TEST(UnfilledBytes, HoldsExactlyTheSizeAskedFor) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{49280}, size_t{1} << 20}) {
    const TrackedVector<uint8_t> bytes = unfilled_bytes(size);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.capacity(), size);
  }
}

}  // namespace
}  // namespace vesk::base
