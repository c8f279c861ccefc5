/*
 * Computes jittered pauses and waits them out on a timer, doubling the delay after each one.
 */
#include "storage/concurrency/retry_backoff.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace vesk::storage {
namespace {

// Keeps the top 24 bits, which a float holds exactly, so the result stays below 1. Each thread has
// its own generator and needs no lock.
float next_uniform() {
  thread_local std::mt19937 generator(std::random_device{}());
  uint32_t bits = static_cast<uint32_t>(generator()) >> 8;
  return static_cast<float>(bits) * (1.0f / 16777216.0f);
}

}  // namespace

uint64_t backoff_jitter_ms(float r, float factor, uint64_t delay_ms) {
  float jitter = (r * factor) * static_cast<float>(delay_ms);
  // Written as a negation so that NaN also gives 0.
  if (!(jitter > 0.0f)) return 0;
  // Converting a float of 2^64 or more to uint64_t is undefined, hence the test before the cast.
  uint64_t whole = jitter >= 18446744073709551615.0f ? UINT64_MAX : static_cast<uint64_t>(jitter);
  return std::min<uint64_t>(whole, 100);
}

Task<bool> backoff_wait(RetryBackoff& backoff) {
  if (backoff.attempts >= backoff.max_attempts) co_return false;
  uint64_t pause = backoff.delay_ms + backoff_jitter_ms(next_uniform(), backoff.factor, backoff.delay_ms);
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(pause));
  co_await timer.async_wait(asio::use_awaitable);
  backoff.delay_ms = std::min(backoff.delay_ms * 2, backoff.max_delay_ms);
  backoff.attempts += 1;
  co_return true;
}

}  // namespace vesk::storage
