// The URL-safe base64 decoder: the RFC 4648 vectors, and every way a text is refused.
#include <gtest/gtest.h>

#include "base/base64url.h"

namespace vesk::base {
namespace {

TEST(Base64Url, DecodesTheStandardVectorsWithoutPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"Zg", "f"},         {"Zm8", "fo"},          {"Zm9v", "foo"},
      {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vYmFy", "foobar"}, {"-_-_", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) {
    const auto decoded = decode_base64url_unpadded(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64Url, RefusesPaddingForeignAlphabetsAndLooseBits) {
  struct Case {
    const char* text;
    Base64Error::Kind kind;
    size_t offset;
  };
  const Case cases[] = {
      {"Zg==", Base64Error::Kind::InvalidByte, 2},        // padding
      {"+_8", Base64Error::Kind::InvalidByte, 0},         // standard alphabet
      {"ab/c", Base64Error::Kind::InvalidByte, 2},
      {"Zm9v.", Base64Error::Kind::InvalidLength, 5},     // length 4n+1 fails before symbols
      {"Zm 9", Base64Error::Kind::InvalidByte, 2},
      {"Zh", Base64Error::Kind::InvalidLastSymbol, 1},    // "f" is "Zg"; "Zh" sets a dropped bit
      {"Zm9", Base64Error::Kind::InvalidLastSymbol, 2},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64url_unpadded(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.text;
    EXPECT_EQ(decoded.error().offset, c.offset) << c.text;
    EXPECT_FALSE(base64_error_text(decoded.error()).empty());
  }
}

}  // namespace
}  // namespace vesk::base
