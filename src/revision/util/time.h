// Time values of the engine in milliseconds since 1970-01-01 UTC, and the pause of a bounded retry
// loop with exponential back-off and a small random addition. A `RetryBackoff` belongs to one loop;
// the other functions are pure or read the clock and are safe from any thread.
#pragma once

#include <sys/stat.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <utility>

namespace vesk::revision {

struct RetryBackoff {
  uint64_t delay_ms = 0;
  uint64_t max_delay_ms = 0;
  uint64_t attempts = 0;
  uint64_t max_attempts = 0;
  float factor = 0.0f;
};

// The pause `backoff_wait` takes next, given the random fraction r in [0, 1): the delay plus at
// most `factor` of it, and never more than 100 ms extra.
uint64_t backoff_pause_ms(const RetryBackoff& state, float r);

// Pauses and completes with true, or completes at once with false when the pauses are used up.
// After a pause the delay doubles up to its maximum. Runs on the awaiting coroutine's executor.
asio::awaitable<bool> backoff_wait(RetryBackoff& state);

int64_t now_unix_millis();
// The modification time; a time before 1970 gives 0.
uint64_t file_mtime_millis(const struct stat& metadata);
// (modification time in milliseconds, length in bytes).
std::pair<uint64_t, uint64_t> file_mtime_and_size(const struct stat& metadata);

}  // namespace vesk::revision
