// Unicode default full lower-casing (root locale, special casing and final sigma included), the
// form in which names and paths are compared without regard to case and from which name hashes
// are computed. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vesk::revision {

// The lower-case form of `text`. Bytes that are not well-formed UTF-8 are kept unchanged.
std::string to_lower_case(std::string_view text);

// Appends the lower-case form of `text` to `out`.
void append_lower_case(std::string& out, std::string_view text);

// `c` with A to Z lowered and every other byte as it is: the lower-case form of ASCII text, byte by
// byte.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace vesk::revision
