// The retry state of one content-store retry loop and its wait step: pauses that start small, double
// up to a ceiling and carry a jitter of at most a tenth of the pause (never more than 100 ms).
// A RetryBackoff belongs to one loop; the pauses are timer waits that hold no thread.
#pragma once

#include <cstdint>

#include "base/runtime/retry_delay.h"
#include "storage/concurrency/async.h"

namespace vesk::storage {

using RetryBackoff = base::RetryDelay;

inline RetryBackoff default_retry_backoff() { return RetryBackoff{50, 10000, 0, 60, 0.1f}; }
// The parameters of retries around working-tree files.
inline RetryBackoff file_retry_backoff() { return RetryBackoff{10, 10000, 0, 10, 0.1f}; }

// The jitter, in milliseconds, of a pause of `delay_ms` for a uniform draw `r` in [0, 1).
inline uint64_t backoff_jitter_ms(float r, float factor, uint64_t delay_ms) {
  return base::retry_delay_jitter_ms(RetryBackoff{delay_ms, delay_ms, 0, 0, factor}, r);
}

// Pauses and returns true, or returns false at once when the allowed pauses are used up. The record
// changes only once a pause has completed.
inline Task<bool> backoff_wait(RetryBackoff& backoff) { return base::retry_delay_wait(backoff); }

}  // namespace vesk::storage
