// Whether a token has expired: its expiry (milliseconds since the Unix epoch) is at or before the
// current time of the system clock, with no margin. A clock set before 1970 counts as the epoch
// itself, so that only an expiry of 0 has passed. Pure apart from reading the clock; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace vesk::transport::auth {

// Milliseconds since the Unix epoch at `now`; 0 before the epoch.
uint64_t unix_millis(std::chrono::system_clock::time_point now);

bool token_expired_at(uint64_t expires_at_ms, std::chrono::system_clock::time_point now);

bool token_expired(uint64_t expires_at_ms);

}  // namespace vesk::transport::auth
