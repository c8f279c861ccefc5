#include "storage/local/group_write_back.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> group_numbers(size_t count) {
  std::vector<uint8_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), uint8_t{0});
  return numbers;
}

// A flush on the calling thread takes a batch of groups at a time: every due group once, in order,
// in batches of at most `kGroupsInTurn` groups, a few groups in one batch, and none at all when no
// group is due.
TEST(FlushBatchesInTurn, EveryGroupIsFlushedOnceInBatchesOfBoundedLength) {
  struct Case {
    size_t groups;
    size_t batches;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {6, 1}, {32, 1}, {33, 2}, {256, 8}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> due = group_numbers(c.groups);
    std::vector<uint8_t> flushed;
    size_t longest = 0;
    size_t batches = 0;
    auto result = flush_batches_in_turn(due, [&](std::span<const uint8_t> batch) -> StoreResult<void> {
      longest = std::max(longest, batch.size());
      ++batches;
      flushed.insert(flushed.end(), batch.begin(), batch.end());
      return {};
    });
    EXPECT_TRUE(result) << c.groups;
    EXPECT_EQ(flushed, due) << c.groups;
    EXPECT_LE(longest, kGroupsInTurn) << c.groups;
    EXPECT_EQ(batches, c.batches) << c.groups;
  }
}

// A batch that fails does not keep the batches after it from being flushed, and the first failure is
// the result.
TEST(FlushBatchesInTurn, AFailedBatchLeavesTheOthersFlushedAndGivesTheFirstFailure) {
  const std::vector<uint8_t> due = group_numbers(256);
  std::vector<uint8_t> flushed;
  size_t batch_number = 0;
  auto result = flush_batches_in_turn(due, [&](std::span<const uint8_t> batch) -> StoreResult<void> {
    const size_t number = batch_number++;
    if (number == 2 || number == 5) return std::unexpected(store_error("batch " + std::to_string(number) + " failed"));
    flushed.insert(flushed.end(), batch.begin(), batch.end());
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_THAT(describe(result.error()), HasSubstr("batch 2 failed"));
  EXPECT_EQ(batch_number, 256u / kGroupsInTurn);
  EXPECT_EQ(flushed.size(), 256u - 2 * kGroupsInTurn);
}

}  // namespace
}  // namespace vesk::storage
