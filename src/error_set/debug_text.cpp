/*
 * Writes quoted text with escapes and spreads single-line debug text over indented lines. The
 * second job relies on the first: quoting escapes inner quotes and backslashes, which lets the
 * pretty printer find where a quoted text ends and pass over brackets and commas inside it. The
 * pretty printer makes one pass, tracking only its position and the nesting depth.
 */
#include "error_set/debug_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vesk::error_set {
namespace {

bool needs_code_point_escape(UChar32 c) {
  // ASCII is decided here, as ICU classifies it: its controls are escaped and the rest is printable.
  // Quoting ASCII text then never needs the library.
  if (c < 0x80) return c < 0x20 || c == 0x7f;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, UChar32 c) {
  // Eight hexadecimal digits hold any 32-bit value, so the conversion cannot run out of room.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

void append_escaped(std::string& out, UChar32 c, std::string_view encoded) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (needs_code_point_escape(c)) {
    append_code_point_escape(out, c);
  } else {
    out += encoded;
  }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // ICU reports an ill-formed sequence as a negative value and has already moved i past it, so
    // the loop still advances.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    append_escaped(out, c, text.substr(start, i - start));
  }
  out += '"';
}

namespace {

// Writes a line break and the indentation of `depth` levels.
void new_line(std::string& out, size_t depth) {
  out += '\n';
  out.append(depth * 4, ' ');
}

// Length of the quoted text starting at `pos` (a '"'), escapes included.
size_t quoted_length(std::string_view text, size_t pos) {
  // A backslash skips the character after it, so "a\"b" measures 6 and its inner quote does not
  // end it. The clamp below covers a text that is never closed.
  size_t end = pos + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  return std::min(end + 1, text.size()) - pos;
}

bool opens(char c) { return c == '{' || c == '[' || c == '('; }
bool closes(char c) { return c == '}' || c == ']' || c == ')'; }

}  // namespace

// The text "P { a: 1, b: [] }" becomes the lines "P {", "    a: 1,", "    b: []," and "}".
std::string pretty_debug_text(std::string_view text) {
  std::string out;
  size_t depth = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c == '"') {
      const size_t length = quoted_length(text, pos);
      out.append(text.substr(pos, length));
      pos += length;
    } else if (opens(c)) {
      // "[]", "{}" and "()" stay as they are.
      const bool empty = pos + 1 < text.size() && closes(text[pos + 1]);
      out += c;
      if (empty) {
        out += text[pos + 1];
        pos += 2;
        continue;
      }
      new_line(out, ++depth);
      pos += c == '{' && pos + 1 < text.size() && text[pos + 1] == ' ' ? 2 : 1;
    } else if (c == ',' && pos + 1 < text.size() && text[pos + 1] == ' ' && depth > 0) {
      out += ',';
      new_line(out, depth);
      pos += 2;
    } else if (c == ' ' && pos + 1 < text.size() && text[pos + 1] == '}') {
      ++pos;  // the blank before a closing brace
    } else if (closes(c) && depth > 0) {
      // The single-line form has no comma after its last member, so one is added here. A closer at
      // depth 0 is copied as it is, which keeps the unsigned depth from wrapping.
      out += ',';
      new_line(out, --depth);
      out += c;
      ++pos;
    } else {
      out += c;
      ++pos;
    }
  }
  return out;
}

}  // namespace vesk::error_set
