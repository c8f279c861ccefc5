/*
 * Checks the decision between text and binary content, which rests on known leading signatures and
 * on whether the bytes are valid UTF-8.
 */
#include "revision/infer/content_type.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

using namespace std::string_literals;

TEST(ContentType, DecidesText) {
  struct Case {
    std::string name, content;
    bool text;
  };
  // A minimal executable: the four bytes at offset 60 hold the offset of the PE signature, here
  // 64. The s suffix keeps the two zero bytes that a plain literal would lose.
  std::string pe(128, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[60] = 64;
  pe.replace(64, 4, "PE\0\0"s);
  // A UTF-8 fault is forgiven only within the last two bytes, where a sample may have cut a
  // character. In a, FF, b the fault is at index 1 of 3 and passes; with c added it is at index 1
  // of 4 and fails. Split literals such as "\xFF" "b" keep the hex escape from taking in the next
  // letter.
  const Case cases[] = {
      {"empty", "", false},
      {"ascii", "hello\n", true},
      {"cut two-byte character", "a\xC3", true},
      {"cut four-byte character after two bytes", "a\xF0\x9F", true},
      {"cut four-byte character after three bytes", "a\xF0\x9F\x98", false},
      {"invalid before the last two bytes", "a\xFF" "bc", false},
      {"invalid among the last two bytes", "a\xFF" "b", true},
      {"shell script", "#!/bin/sh\necho hi\n", true},
      {"html", "  <!DOCTYPE html><p>x</p>", true},
      {"xml", "<?xml version=\"1.0\"?><a/>", true},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, false},
      {"elf", "\x7F" "ELF\x02\x01\x01"s, false},
      {"zip", "PK\x03\x04rest"s, false},
      {"pdf", "%PDF-1.7\n", false},
      {"gzip", "\x1F\x8B\x08"s, false},
      {"tar", std::string(257, 'a') + "ustar", false},
      {"portable executable", pe, false},
      {"text starting like a bitmap", "BMW cars are listed here\n", true},
      {"text starting like a dos header", "MZ is a pair of letters\n", true},
      {"utf-16 text", "\xFF\xFE" "a\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_text_content(c.content), c.text) << c.name;
  EXPECT_EQ(detect_content_type("\x89PNG\r\n\x1A\n"), "image/png");
  EXPECT_EQ(detect_content_type("#!/bin/sh"), "text/x-shellscript");
  EXPECT_FALSE(detect_content_type("plain"));
}

}  // namespace
}  // namespace vesk::revision
