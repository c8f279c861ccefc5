#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "proto/lock_time.h"
#include "proto/resource_name.h"
#include "zub/lock/lock.pb.h"

namespace vesk::proto {
namespace {

TEST(ResourceName, IsZubDashAndTheIdInLowerCaseHex) {
  base::Id16 id;
  for (uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(i * 17 + 10);
  const std::string name = repository_resource_name(id);
  EXPECT_EQ(name, "zub-0a1b2c3d4e5f708192a3b4c5d6e7f809");
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(repository_resource_name(base::Id16{}), "zub-00000000000000000000000000000000");
}

TEST(LockTime, IsMillisecondsSince1970AndSaturatesAtTheEnds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t seconds;
    int32_t nanos;
    int64_t millis;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 0, 0},
           {1'700'000'000, 999'999'999, 1'700'000'000'999},
           {5, 1'999'999, 5'001},
           {-1, -500'000'000, -1'500},
           {kMax / 1000, 999'999'999, kMax},
           {kMax, 0, kMax},
           {kMin, 0, kMin},
           {kMin / 1000, -999'999'999, kMin},
       }) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timestamp_millis(c.seconds, c.nanos), c.millis);
  }
}

TEST(LockTime, AnAbsentTimeReadsAsZero) {
  zub::lock::Lock lock;
  EXPECT_EQ(lock_time_millis(lock), 0);
  lock.mutable_locked_at()->set_seconds(2);
  lock.mutable_locked_at()->set_nanos(3'000'000);
  EXPECT_EQ(lock_time_millis(lock), 2'003);
}

}  // namespace
}  // namespace vesk::proto
