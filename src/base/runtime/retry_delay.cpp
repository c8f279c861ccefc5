#include "base/runtime/retry_delay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "base/runtime/interval.h"

namespace vesk::base {
namespace {

constexpr uint64_t kMaxJitterMs = 100;

// Uniform in [0, 1) from the top 24 bits of a 32-bit draw. The generator's 5 KB live on the heap of
// the few threads that retry: held in the thread's storage itself they made every thread of the
// library, worker or pool thread, zero them at its first use of that storage.
float uniform_unit() {
  thread_local std::unique_ptr<std::mt19937> generator;
  if (generator == nullptr) generator = std::make_unique<std::mt19937>(std::random_device{}());
  return static_cast<float>((*generator)() >> 8) * 0x1p-24f;
}

}  // namespace

uint64_t retry_delay_jitter_ms(const RetryDelay& delay, float r) {
  const float product = (r * delay.factor) * static_cast<float>(delay.delay_ms);
  if (!(product > 0.0f)) return 0;
  if (product >= static_cast<float>(kMaxJitterMs)) return kMaxJitterMs;
  return static_cast<uint64_t>(product);
}

asio::awaitable<bool> retry_delay_wait(RetryDelay& delay) {
  if (delay.attempts >= delay.max_attempts) co_return false;
  const uint64_t sleep_ms = delay.delay_ms + retry_delay_jitter_ms(delay, uniform_unit());
  co_await sleep_for(std::chrono::milliseconds(sleep_ms));
  delay.delay_ms = std::min(delay.delay_ms * 2, delay.max_delay_ms);
  delay.attempts += 1;
  co_return true;
}

}  // namespace vesk::base
