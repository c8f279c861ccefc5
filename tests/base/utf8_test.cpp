#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyConversionReplacesEachInvalidSequence) {
  struct Case {
    std::string input;
    std::string expected;
    bool valid;
  };
  const Case cases[] = {
      {"", "", true},
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"a\xFFz", "a\xEF\xBF\xBDz", false},
      {"\xC3", "\xEF\xBF\xBD", false},                      // truncated at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx", false},                // truncated three-byte sequence counts once
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},      // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk::base::utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(vesk::base::is_valid_utf8(c.input), c.valid) << c.input;
  }
}

}  // namespace
