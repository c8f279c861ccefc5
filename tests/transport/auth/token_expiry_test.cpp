// The expiry test of tokens: no margin, and a clock before 1970 reads as the epoch.
#include "transport/auth/token_expiry.h"

#include <gtest/gtest.h>

namespace vesk::transport::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(TokenExpiry, ATokenExpiresAtItsExpiryMillisecond) {
  const system_clock::time_point now{milliseconds(1'700'000'000'123)};
  struct Case {
    system_clock::time_point now;
    uint64_t expires_at;
    bool expired;
  };
  const Case cases[] = {
      {now, 1'700'000'000'123, true},
      {now, 1'700'000'000'124, false},
      {now, 1'700'000'000'122, true},
      {now, 0, true},
      {system_clock::time_point{milliseconds(-5000)}, 0, true},
      {system_clock::time_point{milliseconds(-5000)}, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_expired_at(c.expires_at, c.now), c.expired)
        << c.expires_at << " at " << c.now.time_since_epoch().count();
  }
  EXPECT_FALSE(token_expired(UINT64_MAX));
  EXPECT_TRUE(token_expired(unix_millis(system_clock::now())));
}

}  // namespace
}  // namespace vesk::transport::auth
