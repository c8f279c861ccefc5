// Detection of the marker lines a three-way text merge writes ("<<<<<<< ", "||||||| ",
// ">>>>>>> "): whether a line, or any line of a text, still holds one. Pure functions.
#pragma once

#include <string_view>

namespace vesk::revision {

// True when the line's first 8 bytes are one of the three markers.
bool is_conflict_marker_line(std::string_view line);

// True when any line of `text` (split after each line feed, CR LF ends taken off) is a marker line.
bool has_conflict_marker_line(std::string_view text);

}  // namespace vesk::revision
