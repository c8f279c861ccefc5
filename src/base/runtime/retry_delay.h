// Pacing of a retry loop: a doubling delay capped at a maximum, a random jitter of at most 100 ms
// and a fixed budget of waits. The operation that retries owns one record, tries its step, and after
// each failed try awaits `retry_delay_wait`: true after a sleep (try again), false at once when the
// budget is used up (give up with the operation's own error). A record belongs to one task; no lock.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

namespace vesk::base {

struct RetryDelay {
  // Delay of the next wait before jitter; used as given even above `max_delay_ms`.
  uint64_t delay_ms = 0;
  // Cap of the doubled delay.
  uint64_t max_delay_ms = 0;
  // Waits completed so far.
  uint64_t attempts = 0;
  // Waits allowed.
  uint64_t max_attempts = 0;
  // The jitter of a wait is at most this fraction of its delay (and never above 100 ms).
  float factor = 0.0f;
};

// The jitter of the next wait for a draw `r` in [0, 1): (r * factor) * delay in single precision,
// truncated toward zero (a negative or not-a-number product gives 0), at most 100.
uint64_t retry_delay_jitter_ms(const RetryDelay& delay, float r);

// Sleeps `delay_ms` plus a jitter drawn from the thread's generator (24 bits), then doubles the
// delay up to its cap and counts the wait; false without sleeping once `attempts` reaches
// `max_attempts`. A wait abandoned while it sleeps leaves the record unchanged.
asio::awaitable<bool> retry_delay_wait(RetryDelay& delay);

}  // namespace vesk::base
