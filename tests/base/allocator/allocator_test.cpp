/*
 * Checks the allocator pieces inside the test process itself, where no particular global choice is
 * needed. The heap item allocator goes through the shared shape checks from several threads at
 * once, and tracked buffers and size-prefixed blocks are taken through their life from allocation
 * to release. The dump format is tested without a tracker: an event is encoded against a made-up
 * base address and read back field by field, and the parser that finds the real base is given
 * sample mapping texts.
 */
#include "base/allocator/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <atomic>
#include <algorithm>
#include <vector>

#include "base/allocator/allocation_tracker.h"
#include "base/allocator/size_prefixed.h"
#include "base/allocator/tracked_buffer.h"
#include "base/allocator/allocation_shapes.h"

namespace vesk::base {
namespace {

bool aligned(const void* ptr, size_t align) { return reinterpret_cast<uintptr_t>(ptr) % align == 0; }

bool all_zero(const void* ptr, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(ptr);
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(HeapItemAllocator, ServesZeroedAlignedBlocksFromAnyThread) {
  const AllocatorObject& items = heap_item_allocator();
  // One set of callbacks is shared by all four threads, so the checks run against the same
  // allocator object concurrently.
  testing::AllocatorUnderTest under_test{
      [&](size_t align, size_t size) { return items.alloc_zeroed(align, size); },
      [&](size_t align, size_t size) { return items.alloc(align, size); },
      [&](void* ptr, size_t align, size_t old_size, size_t new_size) {
        return items.realloc(ptr, align, old_size, new_size);
      },
      [&](void* ptr, size_t align, size_t size) { items.dealloc(ptr, align, size); }};
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread adds its own count of failures; the atomic total is read only after all of them
    // have been joined.
    threads.emplace_back([&] { bad += testing::count_bad_shapes(under_test); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(TrackedBlocks, BuffersAndSizePrefixedBlocksRoundTrip) {
  TrackedBuffer buffer(4);
  EXPECT_TRUE(all_zero(buffer.data(), 4));
  std::vector<uint8_t> bytes(1000);
  // The byte values wrap at 256, so the last one, 999, is stored as 231.
  std::iota(bytes.begin(), bytes.end(), 0);
  buffer.append(bytes);
  EXPECT_EQ(buffer.size(), 1004u);
  EXPECT_EQ(buffer.data()[4 + 999], static_cast<uint8_t>(999));
  TrackedBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.size(), 0u);
  moved.resize(2000);
  // Growing from 1004 to 2000 bytes must zero the 996 new ones.
  EXPECT_TRUE(all_zero(moved.data() + 1004, 996));

  void* block = size_prefixed_alloc(nullptr, 300);
  EXPECT_TRUE(aligned(block, 16));
  std::memset(block, 1, 300);
  size_prefixed_free(nullptr, block);
  // Freeing a null block must be accepted and do nothing.
  size_prefixed_free(nullptr, nullptr);
}

TEST(AllocationDump, RecordsAreLittleEndianWithAddressesRelativeToTheBase) {
  AllocationEvent event;
  event.time_us = 0x0102030405060708;
  event.address = 0x1000;
  event.size = kReleaseSize;
  // Covers an address above the base, one just below it, an empty slot and the base itself. The
  // base encodes as 0, so in the dump it looks the same as an empty slot.
  event.return_addresses = {0x5040, 0x4fff, 0, 0x5000, 0, 0, 0, 0};
  auto record = encode_dump_record(event, 0x5000);
  auto field = [&](size_t offset) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | record[offset + i];
    return value;
  };
  EXPECT_EQ(record[0], 0x08);
  EXPECT_EQ(field(0), 0x0102030405060708u);
  EXPECT_EQ(field(8), 0x1000u);
  EXPECT_EQ(field(16), kReleaseSize);
  // This is the number of slots, not of filled ones: it is 8 although five of the addresses above
  // are zero.
  EXPECT_EQ(field(24), 8u);
  EXPECT_EQ(field(32), 0x40u) << "at or above the base: its distance";
  EXPECT_EQ(field(40), 0x4fffu) << "below the base: unchanged";
  EXPECT_EQ(field(48), 0u) << "empty slot";
  EXPECT_EQ(field(56), 0u) << "the base itself";
}

TEST(AllocationDump, BaseAddressIsTheStartOfTheFirstMapping) {
  // The address is the hexadecimal number at the start of the text, in either case and with an
  // optional plus sign, and the dash after it may be missing. A text with no digits there is
  // refused, as is 10000000000000000, which is 2^64 and one too large for the result.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"55d0c0000000-55d0c0001000 r--p 00000000 08:01 1 /bin/x\n7f00-7f01 r--p\n", 0x55d0c0000000},
      {"ABCdef-1 rw\r\n", 0xabcdef},
      {"+10-20 x\n", 0x10},
      {"1234\n", 0x1234},
      {"g000-1000 r--p\n", std::nullopt},
      {"-1000 r--p\n", std::nullopt},
      {"+-10\n", std::nullopt},
      {"10000000000000000-1 r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_maps_base_address(text), expected) << '"' << text << '"';
  }
  EXPECT_TRUE(read_maps_base_address().has_value());
}

}  // namespace
}  // namespace vesk::base
