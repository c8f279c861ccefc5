// Pieces of the single-line debug form shared by every record and error: quoted text with escapes.
// Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vesk::error_set {

// Appends `text` in double quotes; quotes, backslashes, tab, CR, LF and NUL are escaped with a
// backslash, other control, invisible and combining characters as \u{hex}. Bytes that are not
// valid UTF-8 show as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace vesk::error_set
