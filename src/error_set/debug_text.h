// Building blocks of the single-line debug form shared by every record and error: quoted text
// with escapes. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vesk::error_set {

// Appends `text` in double quotes; quotes, backslashes, tab, CR, LF and NUL are escaped with a
// backslash, other control, invisible and combining characters as \u{hex}. Bytes that are not
// valid UTF-8 show as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);

// The alternate (pretty) form of a single-line debug text: every field, list element and tuple
// member on a line of its own, indented four spaces per level and followed by a comma, with the
// closing brace, bracket or parenthesis on a line of its own. Quoted texts are kept as they are.
std::string pretty_debug_text(std::string_view single_line);

}  // namespace vesk::error_set
