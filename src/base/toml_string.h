// The basic-string form of a text in a TOML file: in double quotes, with quotes, backslashes and
// control characters escaped. The writers of every configuration file the library keeps use it.
#pragma once

#include <string>
#include <string_view>

namespace vesk::base {

// Appends `text`, which must be valid UTF-8, as a TOML basic string.
void append_toml_basic_string(std::string& out, std::string_view text);

}  // namespace vesk::base
