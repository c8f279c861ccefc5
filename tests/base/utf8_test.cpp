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

// ASCII is taken in words of eight bytes: a sequence before, on and after a word's edge is found,
// and a run that ends a word or the text is kept whole.
TEST(Utf8, SequencesAroundTheEdgesOfAsciiWordsAreFound) {
  for (size_t before = 0; before <= 17; ++before) {
    const std::string run(before, 'x');
    const std::string tail = "tail-of-sixteen!";
    EXPECT_TRUE(vesk::base::is_ascii(run + tail)) << before;
    EXPECT_FALSE(vesk::base::is_ascii(run + "\xC3\xA9" + tail)) << before;
    EXPECT_EQ(vesk::base::utf8_lossy(run + "\xC3\xA9" + tail), run + "\xC3\xA9" + tail) << before;
    EXPECT_TRUE(vesk::base::is_valid_utf8(run + "\xC3\xA9" + tail)) << before;
    EXPECT_EQ(vesk::base::utf8_lossy(run + "\xFF" + tail), run + "\xEF\xBF\xBD" + tail) << before;
    EXPECT_FALSE(vesk::base::is_valid_utf8(run + "\xFF" + tail)) << before;
    EXPECT_EQ(vesk::base::utf8_lossy(run + "\xC3"), run + "\xEF\xBF\xBD") << before;
  }
}

}  // namespace
