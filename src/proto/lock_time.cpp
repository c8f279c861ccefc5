/*
 * Converts a lock's timestamp to milliseconds with overflow-checked arithmetic.
 */
#include "proto/lock_time.h"

#include <limits>

#include "zub/lock/lock.pb.h"

namespace vesk::proto {

int64_t timestamp_millis(int64_t seconds, int32_t nanos) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t millis = 0;
  // The factor is positive, so the sign of `seconds` tells which end was passed.
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &millis)) return seconds < 0 ? kMin : kMax;
  // Division truncates toward zero: 1,999,999 gives 1 and -1,500,000 gives -1.
  const int64_t fraction = nanos / 1'000'000;
  int64_t total = 0;
  if (__builtin_add_overflow(millis, fraction, &total)) return fraction < 0 ? kMin : kMax;
  return total;
}

int64_t lock_time_millis(const zub::lock::Lock& lock) {
  if (!lock.has_locked_at()) return 0;
  return timestamp_millis(lock.locked_at().seconds(), lock.locked_at().nanos());
}

}  // namespace vesk::proto
