// The packaged BLAKE3 implementation, checked against the b3sum tool.
#include <string>

#include <gtest/gtest.h>

#include "support/b3sum.h"

#include "blake3.h"

namespace {

std::string blake3_hex(const std::string& input) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : out) {
    // The high half of each byte comes first, so 0xaf becomes "af", and 32 bytes give 64 digits.
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

TEST(Blake3, MatchesB3sum) {
  // Covers no input, a short one, and one long enough to span many of the hash's 1024-byte chunks.
  for (const std::string& input : {std::string(), std::string("abc"), std::string(100000, 'x')}) {
    const std::string expected = vesk::test::b3sum_of(input);
    ASSERT_EQ(expected.size(), 64u) << "b3sum must be installed";
    EXPECT_EQ(blake3_hex(input), expected) << input.size() << " bytes";
  }
  // A fixed digest for the empty input, which holds independently of the installed tool.
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
