/*
 * Compares fixed eight-byte prefixes line by line, on views that copy no text.
 */
#include "revision/text/conflict_markers.h"

namespace vesk::revision {

bool is_conflict_marker_line(std::string_view line) {
  // The trailing space counts: seven "<" alone are no marker.
  if (line.size() < 8) return false;
  std::string_view head = line.substr(0, 8);
  return head == "<<<<<<< " || head == "||||||| " || head == ">>>>>>> ";
}

bool has_conflict_marker_line(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    // With no line feed left, `end` is npos and substr yields the whole rest as the last line.
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_conflict_marker_line(line)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace vesk::revision
