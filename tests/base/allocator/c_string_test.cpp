/*
 * Checks how texts become C strings that the caller owns, and how they are given back. Every copy
 * has a terminating NUL beyond its length, and free_owned_c_string resets the view it is given. An
 * absent optional yields a null pointer, while an empty text yields a real, terminated allocation.
 */
#include "base/c_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace vesk::base {
namespace {

TEST(CString, CopiesEndInANulByteAndKeepAbsentApartFromEmpty) {
  // The explicit length keeps the NUL inside the third text: len is 3 there, while strlen stops at
  // 1.
  const std::string cases[] = {"hello", "", std::string("a\0b", 3), "\xff\xfe not utf-8"};
  for (const auto& text : cases) {
    VeskStringView copy = to_c_string(text);
    ASSERT_NE(copy.ptr, nullptr);
    EXPECT_NE(copy.ptr, text.data());
    EXPECT_EQ(copy.len, text.size());
    EXPECT_EQ(std::string(copy.ptr, copy.len), text);
    EXPECT_EQ(copy.ptr[copy.len], '\0');
    EXPECT_EQ(std::strlen(copy.ptr), text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    free_owned_c_string(copy);
    EXPECT_EQ(copy.ptr, nullptr);
    EXPECT_EQ(copy.len, 0u);
  }
}

TEST(CString, OptionalOwnedTextsAreCopiedAndTheirSourcesReleased) {
  VeskStringView absent = optional_string_into_c_string(std::optional<std::string>{});
  EXPECT_EQ(absent.ptr, nullptr);
  EXPECT_EQ(absent.len, 0u);
  free_owned_c_string(absent);
  EXPECT_EQ(absent.ptr, nullptr);

  VeskStringView empty = optional_string_into_c_string(std::optional<std::string>{""});
  ASSERT_NE(empty.ptr, nullptr);
  EXPECT_EQ(empty.ptr[0], '\0');
  free_owned_c_string(empty);

  std::string roomy("hello");
  // Gives the source more capacity than its length, so the copy must be terminated by length and
  // not by capacity.
  roomy.reserve(32);
  VeskStringView copy = optional_string_into_c_string(std::optional<std::string>{std::move(roomy)});
  EXPECT_EQ(copy.ptr[copy.len], '\0');
  EXPECT_EQ(std::string(copy.ptr, copy.len), "hello");
  free_owned_c_string(copy);
}

}  // namespace
}  // namespace vesk::base
