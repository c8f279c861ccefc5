#include "revision/util/time.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <random>

namespace vesk::revision {
namespace {

constexpr uint64_t kMaxAdditionMs = 100;

uint32_t next_random_u32() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

float random_fraction() {
  return static_cast<float>(next_random_u32() >> 8) * (1.0f / 16777216.0f);
}

uint64_t millis_of(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(nanoseconds) / 1000000;
}

}  // namespace

uint64_t backoff_pause_ms(const RetryBackoff& state, float r) {
  float addition = r * state.factor * static_cast<float>(state.delay_ms);
  uint64_t extra = addition > 0.0f ? static_cast<uint64_t>(addition) : 0;
  return state.delay_ms + std::min(extra, kMaxAdditionMs);
}

asio::awaitable<bool> backoff_wait(RetryBackoff& state) {
  if (state.attempts >= state.max_attempts) co_return false;
  uint64_t pause = backoff_pause_ms(state, random_fraction());
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(pause));
  co_await timer.async_wait(asio::use_awaitable);
  state.delay_ms = state.delay_ms > state.max_delay_ms / 2 ? state.max_delay_ms : state.delay_ms * 2;
  state.attempts += 1;
  co_return true;
}

int64_t now_unix_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

uint64_t file_mtime_millis(const struct stat& metadata) {
  return millis_of(metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec);
}

std::pair<uint64_t, uint64_t> file_mtime_and_size(const struct stat& metadata) {
  return {file_mtime_millis(metadata), static_cast<uint64_t>(metadata.st_size)};
}

}  // namespace vesk::revision
