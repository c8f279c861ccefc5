// UTF-8 validation and lossy conversion: invalid sequences become U+FFFD. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

bool is_valid_utf8(std::string_view bytes);

// Whether every byte of `bytes` is below 0x80.
bool is_ascii(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vesk::base
