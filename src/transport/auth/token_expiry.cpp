/*
 * Clamps the clock reading to an unsigned millisecond count and compares it with the expiry.
 */
#include "transport/auth/token_expiry.h"

namespace vesk::transport::auth {

uint64_t unix_millis(std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The sign is tested before the cast, because -1 would wrap to 2^64-1.
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

bool token_expired_at(uint64_t expires_at_ms, std::chrono::system_clock::time_point now) {
  return unix_millis(now) >= expires_at_ms;
}

bool token_expired(uint64_t expires_at_ms) { return token_expired_at(expires_at_ms, std::chrono::system_clock::now()); }

}  // namespace vesk::transport::auth
