// The retry state of one content-store retry loop and its wait step: pauses that start small, double
// up to a ceiling and carry a jitter of at most a tenth of the pause (never more than 100 ms).
// A RetryBackoff belongs to one loop; the pauses are timer waits that hold no thread.
#pragma once

#include <cstdint>

#include "storage/concurrency/async.h"

namespace vesk::storage {

struct RetryBackoff {
  uint64_t delay_ms = 50;
  uint64_t max_delay_ms = 10000;
  uint64_t attempts = 0;
  uint64_t max_attempts = 60;
  float factor = 0.1f;
};

inline RetryBackoff default_retry_backoff() { return RetryBackoff{}; }
// The parameters of retries around working-tree files.
inline RetryBackoff file_retry_backoff() { return RetryBackoff{10, 10000, 0, 10, 0.1f}; }

// The jitter, in milliseconds, of a pause of `delay_ms` for a uniform draw `r` in [0, 1).
uint64_t backoff_jitter_ms(float r, float factor, uint64_t delay_ms);

// Pauses and returns true, or returns false at once when the allowed pauses are used up. The record
// changes only once a pause has completed.
Task<bool> backoff_wait(RetryBackoff& backoff);

}  // namespace vesk::storage
