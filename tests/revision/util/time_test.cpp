/*
 * Checks on hand-filled stat records, without touching a file, that modification times become
 * whole milliseconds, alone and paired with the size.
 */
#include "revision/util/time.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

TEST(FileTime, MillisecondsSinceEpoch) {
  struct Case {
    time_t seconds;
    long nanoseconds;
    uint64_t expected;
  };
  // Fractions are cut off, not rounded: 999900000 ns gives 999. A time before the epoch gives 0
  // instead of wrapping around.
  const Case cases[] = {{1, 500000000, 1500}, {0, 999900000, 999}, {2, 500000, 2000}, {-5, 0, 0},
                        {1700000000, 123456789, 1700000000123}};
  for (const auto& c : cases) {
    struct stat metadata {};
    metadata.st_mtim.tv_sec = c.seconds;
    metadata.st_mtim.tv_nsec = c.nanoseconds;
    metadata.st_size = 42;
    EXPECT_EQ(file_mtime_millis(metadata), c.expected);
    EXPECT_EQ(file_mtime_and_size(metadata), std::make_pair(c.expected, uint64_t{42}));
  }
  EXPECT_GT(now_unix_millis(), int64_t{1600000000000});
}

}  // namespace
}  // namespace vesk::revision
