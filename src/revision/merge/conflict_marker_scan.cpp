/*
 * Picks a scan by the file's first two bytes: marked UTF-16 text is decoded in one piece, and
 * other content is checked line by line up to the first marker.
 */
#include "revision/merge/conflict_marker_scan.h"

#include <fstream>
#include <iterator>
#include <string>

#include "base/utf8.h"
#include "revision/text/conflict_markers.h"
#include "revision/text/decode.h"

namespace vesk::revision {
namespace {

bool starts_with_utf16_mark(std::ifstream& in) {
  char head[2] = {};
  in.read(head, 2);
  // The count check keeps a file shorter than two bytes from being judged by the zero-filled
  // buffer.
  const bool marked = in.gcount() == 2 && ((head[0] == '\xFE' && head[1] == '\xFF') ||
                                           (head[0] == '\xFF' && head[1] == '\xFE'));
  // Reading past the end of a short file sets the fail bit, and `seekg` would then do nothing
  // until it is cleared.
  in.clear();
  in.seekg(0);
  return marked;
}

bool utf16_text_has_markers(std::ifstream& in) {
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return has_conflict_marker_line(decode_text_with_bom(bytes));
}

bool lines_have_markers(std::ifstream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // The stream is binary, so a CRLF line still ends in a carriage return here.
    if (line.ends_with('\r')) line.pop_back();
    if (!base::is_valid_utf8(line)) return false;
    if (is_conflict_marker_line(line)) return true;
  }
  return false;
}

}  // namespace

bool working_file_has_conflict_markers(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  if (starts_with_utf16_mark(in)) return utf16_text_has_markers(in);
  return lines_have_markers(in);
}

}  // namespace vesk::revision
