// The time a lock was taken, as the client records it: milliseconds since 1970-01-01 00:00:00 UTC,
// 0 when the lock carries no time. Pure; thread-safe.
#pragma once

#include <cstdint>

namespace zub::lock {
class Lock;
}  // namespace zub::lock

namespace vesk::proto {

// `seconds` × 1000 + `nanos` ÷ 1,000,000 (integer division); a value beyond the range of int64
// saturates at its nearest end rather than wrapping.
int64_t timestamp_millis(int64_t seconds, int32_t nanos);

// The lock's `locked_at` in milliseconds, or 0 when it is absent.
int64_t lock_time_millis(const zub::lock::Lock& lock);

}  // namespace vesk::proto
